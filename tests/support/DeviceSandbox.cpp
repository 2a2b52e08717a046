/*
 * Resets, reads and writes the state that the tests share with the device programs: files under
 * /home, the two semaphores, the segment and the debug log. resetDeviceState belongs at the start
 * of a test, before anything is set up, since it removes all of these. The readers report absence
 * as a plain value, such as an empty string or set, instead of throwing.
 */
#include "DeviceSandbox.h"

#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "DeviceConstants.h"

namespace testsupport {

// Deletes everything in /home, whoever made it, so it must run only where that directory is
// disposable.
void resetDeviceState() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/home", error)) {
        std::filesystem::remove_all(entry.path(), error);
    }
    for (key_t key : {kDeviceSemaphoreKey, kSystemInfoSemaphoreKey}) {
        // Looks the semaphore up without creating it; a missing one gives -1 and is skipped.
        int id = semget(key, 0, 0);
        if (id >= 0) semctl(id, 0, IPC_RMID);
    }
    int segment = shmget(kDeviceSegmentKey, 0, 0);
    // Processes still attached keep the old memory until they detach, while the key is free for a
    // new segment at once.
    if (segment >= 0) shmctl(segment, IPC_RMID, nullptr);
}

// A missing file and an empty one both give "".
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Truncates and rewrites in place, so a reader running at the same time can see a partial file.
// Use it on shared files before the other processes start or after they end.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
    struct stat status;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

std::set<std::string> entriesOf(const std::string& directory) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::vector<std::string> logMessages() {
    static const std::regex prefix(R"(^\[CGI\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]  )");
    std::vector<std::string> messages;
    std::istringstream log(readFile(kDebugLogPath));
    std::string line;
    while (std::getline(log, line)) {
        if (std::regex_search(line, prefix)) {
            // The prefix is 28 characters: 5 for "[CGI]", 21 for the bracketed time and 2 spaces.
            messages.push_back(line.substr(28));
        } else {
            messages.push_back("BAD PREFIX: " + line);
        }
    }
    return messages;
}

// The same seed gives the same bytes in any process, which lets a checker rebuild what another
// process wrote. A larger count only adds bytes at the end.
std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

SemaphoreState semaphoreState(key_t key) {
    SemaphoreState state;
    int id = semget(key, 0, 0);
    if (id < 0) return state;
    state.exists = true;
    state.value = semctl(id, 0, GETVAL);
    struct semid_ds info;
    // The program itself has to define semctl's fourth argument, a union.
    union {
        int val;
        struct semid_ds* buf;
    } argument;
    argument.buf = &info;
    // Only the permission bits are kept, so the mode compares directly with one such as 0600.
    if (semctl(id, 0, IPC_STAT, argument) == 0) state.mode = info.sem_perm.mode & 0777;
    return state;
}

}  // namespace testsupport

namespace testsupport {

bool operator==(const SemaphoreState& a, const SemaphoreState& b) {
    return a.exists == b.exists && a.value == b.value && a.mode == b.mode;
}

std::ostream& operator<<(std::ostream& out, const SemaphoreState& state) {
    if (!state.exists) return out << "(no semaphore)";
    // Switches back to decimal so that numbers printed later to the same stream are not in octal.
    return out << "value " << state.value << ", mode 0" << std::oct << state.mode << std::dec;
}

}  // namespace testsupport
