// The device around export.cgi in the stress tests (the system information
// document and the segment are the shared ones of DeviceFixtures.h): export
// files whose bytes are known from their number, the publishing process, and an observer that reads
// the shared state without any lock while requests run.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace stress {

std::string exportPath(int index);  // /home/exports/export-INDEX.bin
// Bytes of the export of that number; sizes go round the 512-byte block edges.
std::string exportContent(int index);
void writeExport(int index);

// What a response was: kEmptyResponse, the number of the export it carried
// completely and exactly, or kBadResponse.
inline constexpr int kEmptyResponse = -1;
inline constexpr int kBadResponse = -2;
int classifyResponse(const std::string& output);

// Publishes exports 0, 1, 2, ... (at most count, until the deadline), each
// under semaphore 0x500002 after checking that the file loads, with a pause
// of up to maxPauseMicroseconds between steps. Appends "INDEX PREVIOUS" per
// step to logPath (PREVIOUS "-" when nothing was published). Returns 0, or
// 1 when a step found the file unreadable or could not publish.
int runPublisher(int count, std::chrono::steady_clock::time_point deadline,
                 int maxPauseMicroseconds, unsigned seed, const std::string& logPath);

// Until stopPath exists (or the deadline): reads the system information file
// and the segment without any lock. Returns 0 when the file was whole and
// bytes 0 to 326 of the segment were as expected every time, else 1, with
// the first problem written to reportPath.
int runObserver(const std::string& stopPath, std::chrono::steady_clock::time_point deadline,
                const std::string& segmentBytes, const std::string& reportPath);

}  // namespace stress
