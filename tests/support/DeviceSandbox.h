// Support for tests that touch the device's fixed paths under /home and its
// fixed System V keys. Such tests run only inside a private mount and IPC
// namespace with a tmpfs on /home (scripts/sandbox sets one up); each test
// process then takes a device of its own (PrivateDevice.h), so tests may run
// in parallel.
#pragma once

#include <sys/types.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// Empties /home and removes the semaphores and the segment of the fixed keys.
void resetDeviceState();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// The names in a directory, without "." and "..".
std::set<std::string> entriesOf(const std::string& directory);

// The messages of /home/debugLog.txt, one per line, with the "[CGI][date
// time]  " prefix checked and removed. A line whose prefix is malformed is
// returned whole, prefixed with "BAD PREFIX: ", so that a comparison shows it.
std::vector<std::string> logMessages();

// Random bytes from a fixed seed.
std::string randomBytes(std::size_t count, unsigned seed);

// Semaphore value, mode bits and whether it exists, looked up by key.
struct SemaphoreState {
    bool exists = false;
    int value = -1;
    int mode = 0;
};
SemaphoreState semaphoreState(key_t key);
// The state of a free semaphore that the device's processes created.
inline constexpr SemaphoreState kFreeDeviceLock = {true, 1, 0600};
bool operator==(const SemaphoreState& a, const SemaphoreState& b);
std::ostream& operator<<(std::ostream& out, const SemaphoreState& state);

}  // namespace testsupport
