/*
 * Makes export files whose bytes follow from their number alone, so a response can be judged
 * without any record of what was served. runPublisher writes such a file and then publishes its
 * path under the system information lock; classifyResponse goes the other way, reading the number
 * from the header, rebuilding headers and content and comparing them. runObserver polls the shared
 * file and segment without a lock until the stop file appears or the deadline passes.
 */
#include "ExportWorld.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "DeviceConstants.h"
#include "DeviceFixtures.h"
#include "DeviceSandbox.h"
#include "ipc/Semaphore.h"
#include "xml/XmlOperator.h"

namespace stress {

using testsupport::responseHeaders;

namespace {

std::string exportName(int index) { return "export-" + std::to_string(index) + ".bin"; }

}  // namespace

std::string exportPath(int index) { return "/home/exports/" + exportName(index); }

// The label line comes first, then seeded random bytes, cut to the chosen size but never into the
// label. Index 1 gives 511 bytes, 9 of them the label; index 0 asks for 1 byte and still gets the
// 9 of "export 0\n". Index 1000 also gives 511, since 1000 % 9 is 1.
std::string exportContent(int index) {
    static const std::size_t sizes[] = {1, 511, 512, 513, 1000, 1024, 4096, 70001, 3};
    std::size_t size = sizes[static_cast<std::size_t>(index) % (sizeof sizes / sizeof *sizes)];
    std::string label = "export " + std::to_string(index) + "\n";
    std::string bytes = label + testsupport::randomBytes(size, static_cast<unsigned>(index));
    return bytes.substr(0, std::max(size, label.size()));
}

void writeExport(int index) {
    mkdir("/home/exports", 0755);
    testsupport::writeFile(exportPath(index), exportContent(index));
}

namespace {

// The export number named in the response's first header line, or -1.
int namedExport(const std::string& output) {
    static const std::string start = "Content-Disposition:attachment;filename= \"export-";
    if (output.compare(0, start.size(), start) != 0) return -1;
    std::size_t digits = start.size();
    std::size_t end = output.find(".bin\"", digits);
    // At least one and at most six digits, which keeps std::stoi below from throwing on an empty
    // or overflowing number.
    if (end == std::string::npos || end == digits || end - digits > 6) return -1;
    std::string number = output.substr(digits, end - digits);
    if (number.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(number);
}

}  // namespace

int classifyResponse(const std::string& output) {
    if (output.empty()) return kEmptyResponse;
    int index = namedExport(output);
    if (index < 0) return kBadResponse;
    const std::string content = exportContent(index);
    // The name is rebuilt from the parsed number, so "export-007.bin" parses as 7 but fails
    // against "export-7.bin". Missing, extra or mixed bytes fail as well.
    std::string expected = responseHeaders(exportName(index), content.size()) + content;
    return output == expected ? index : kBadResponse;
}

int runPublisher(int count, std::chrono::steady_clock::time_point deadline,
                 int maxPauseMicroseconds, unsigned seed, const std::string& logPath) {
    std::mt19937 random(seed);
    std::ofstream log(logPath, std::ios::app);
    Semaphore lock;
    lock.SemaphoreInit(kSystemInfoSemaphoreKey);
    // The deadline is looked at only between steps; a step begun just before it still runs to its
    // end.
    for (int index = 0; index < count && std::chrono::steady_clock::now() < deadline; ++index) {
        // The export is complete before its path is published.
        writeExport(index);
        if (lock.lock() != 0) return 1;
        std::string previous;
        int loaded = -1;
        int published = -1;
        {
            // The block ends xml's life before the unlock, so whatever its destructor does still
            // happens under the lock.
            XmlOperator xml;
            loaded = xml.openXml(kSystemInfoPath);
            if (loaded == 1 && xml.queryNodeTextValue(kOutputDescElement, previous) == 1) {
                published = xml.setNodeTextValue(kOutputDescElement, exportPath(index));
            }
        }
        lock.unlock();
        // Checked only after the unlock, so a failed step does not return with the lock held.
        if (loaded != 1 || published != 1) return 1;
        // Flushed per step, so the lines of finished steps are in the file even if this process is
        // killed later.
        log << index << ' ' << (previous.empty() ? "-" : previous) << '\n' << std::flush;
        std::uniform_int_distribution<int> pause(0, maxPauseMicroseconds);
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    }
    return 0;
}

int runObserver(const std::string& stopPath, std::chrono::steady_clock::time_point deadline,
                const std::string& segmentBytes, const std::string& reportPath) {
    // Only the bytes before the device flags are compared, because the flags may change while
    // requests run.
    const std::string others = segmentBytes.substr(0, kDeviceFlagOffset);
    // With a sleep of at least 200 microseconds per round, the cap is reached after 200 seconds at
    // the earliest, and ends the run with 0 like the deadline.
    for (long round = 0; round < 1000000; ++round) {
        if (testsupport::fileExists(stopPath)) return 0;
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::string text = testsupport::readFile(kSystemInfoPath);
        if (!testsupport::systemInfoIsIntact(text)) {
            testsupport::writeFile(reportPath, "system information file broken:\n" + text);
            return 1;
        }
        // A segment that has vanished reads as "" and so is reported as changed too.
        if (testsupport::deviceSegmentBytes().substr(0, kDeviceFlagOffset) != others) {
            testsupport::writeFile(reportPath, "bytes 0 to 326 of the device segment changed");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

}  // namespace stress
