#include "DeviceSandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "DeviceConstants.h"
#include "TestTargets.h"

namespace testsupport {

namespace {

void removeTree(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return;
    if (S_ISDIR(status.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") removeTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

bool enterPrivateDevice() {
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
        std::perror("unshare");
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/home", "tmpfs", 0, "mode=0755") != 0) {
        std::perror("mount");
        return false;
    }
    return true;
}

void resetDeviceState() {
    if (DIR* dir = opendir("/home")) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") removeTree("/home/" + name);
        }
        closedir(dir);
    }
    for (key_t key : {kDeviceSemaphoreKey, kSystemInfoSemaphoreKey}) {
        int id = semget(key, 0, 0);
        if (id >= 0) semctl(id, 0, IPC_RMID);
    }
    int segment = shmget(kDeviceSegmentKey, 0, 0);
    if (segment >= 0) shmctl(segment, IPC_RMID, nullptr);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> logMessages() {
    static const std::regex prefix(R"(^\[CGI\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]  )");
    std::vector<std::string> messages;
    std::istringstream log(readFile(kDebugLogPath));
    std::string line;
    while (std::getline(log, line)) {
        if (std::regex_search(line, prefix)) {
            messages.push_back(line.substr(28));
        } else {
            messages.push_back("BAD PREFIX: " + line);
        }
    }
    return messages;
}

std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

RunningCgi startExportCgi(const char* referer) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        if (chdir("/home") != 0) _exit(126);
        if (referer != nullptr) {
            setenv("HTTP_REFERER", referer, 1);
        } else {
            unsetenv("HTTP_REFERER");
        }
        std::vector<char*> argv;
        for (const char* const* word = kTargetEmulator; *word != nullptr; ++word) {
            argv.push_back(const_cast<char*>(*word));
        }
        argv.push_back(const_cast<char*>(kExportCgiPath));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

ProcessResult finishCgi(RunningCgi running) {
    ProcessResult result;
    char buffer[65536];
    for (;;) {
        ssize_t count = read(running.outputFd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(count));
    }
    close(running.outputFd);
    int status = 0;
    while (waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ProcessResult runExportCgi(const char* referer) { return finishCgi(startExportCgi(referer)); }

SemaphoreState semaphoreState(key_t key) {
    SemaphoreState state;
    int id = semget(key, 0, 0);
    if (id < 0) return state;
    state.exists = true;
    state.value = semctl(id, 0, GETVAL);
    struct semid_ds info;
    union {
        int val;
        struct semid_ds* buf;
    } argument;
    argument.buf = &info;
    if (semctl(id, 0, IPC_STAT, argument) == 0) state.mode = info.sem_perm.mode & 0777;
    return state;
}

}  // namespace testsupport
