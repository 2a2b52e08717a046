// Support for tests that touch the device's fixed paths under /home and its
// fixed System V keys. Such tests run only inside a private mount and IPC
// namespace with a tmpfs on /home (scripts/test sets one up); each test
// process then takes a namespace of its own, so tests may run in parallel.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "SandboxCheck.h"

namespace testsupport {

// Moves this process into fresh mount and IPC namespaces with a new tmpfs on
// /home. false with a message on stderr when that is not possible.
bool enterPrivateDevice();

// Empties /home and removes the semaphores and the segment of the fixed keys.
void resetDeviceState();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// The messages of /home/debugLog.txt, one per line, with the "[CGI][date
// time]  " prefix checked and removed. A line whose prefix is malformed is
// returned whole, prefixed with "BAD PREFIX: ", so that a comparison shows it.
std::vector<std::string> logMessages();

// Random bytes from a fixed seed.
std::string randomBytes(std::size_t count, unsigned seed);

struct ProcessResult {
    int exitStatus = -1;  // exit code, or 128 + signal
    std::string output;   // everything written to standard output
};

// Runs the built export.cgi (under the target's emulator when cross-built)
// with HTTP_REFERER set to referer, or unset when referer is null, in /home.
ProcessResult runExportCgi(const char* referer);

// Starts export.cgi without waiting; the caller collects it with finishCgi.
struct RunningCgi {
    pid_t pid = -1;
    int outputFd = -1;
};
RunningCgi startExportCgi(const char* referer);
ProcessResult finishCgi(RunningCgi running);

// Semaphore value, mode bits and whether it exists, looked up by key.
struct SemaphoreState {
    bool exists = false;
    int value = -1;
    int mode = 0;
};
SemaphoreState semaphoreState(key_t key);

}  // namespace testsupport
