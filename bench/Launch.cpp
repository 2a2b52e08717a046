/*
 * Starts programs with chosen standard input and output, waits for them and records time, CPU use,
 * peak memory and exit status. runDrained reads a program's output itself; runIntoCat connects the
 * program to cat and lets the two run side by side. Both open a pipe, start the children, close
 * their own pipe ends and then reap. Closing before waiting is essential, since a reader sees end
 * of file only when no write end is open.
 */
#include "Launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "util/FileDescriptor.h"

namespace bench {

namespace {

// The monotonic clock is not moved when the system time is set; only differences between two calls
// have a meaning.
double now() {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
    bool open() {
        int fds[2];
        // Close-on-exec keeps the original ends out of the started programs; the copies made by
        // dup2 onto standard input and output do not carry the flag and stay open.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
        return true;
    }
};

// argv and envp for exec, pointing into the command's strings.
struct ExecArguments {
    std::vector<char*> argv;
    std::vector<char*> envp;
    // The pointers are valid only while the command exists unchanged. exec needs a null pointer at
    // the end of both arrays.
    explicit ExecArguments(const Command& command) {
        for (const std::string& word : command.argv)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        for (const std::string& entry : command.environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
    }
};

// Owns the action list from init to destroy; copying is forbidden because two owners would destroy
// it twice.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions; }
    // target becomes a copy of fd, or /dev/null opened with flags when fd is -1.
    void redirect(int fd, int target, int flags) {
        if (fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, fd, target);
        } else {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
        }
    }

private:
    posix_spawn_file_actions_t actions;
};

// Starts argv with the given descriptors as standard input and output; -1
// stands for /dev/null. The descriptors are ours and close on exec.
pid_t start(const Command& command, Start how, int input, int output) {
    ExecArguments arguments(command);
    if (how == Start::fork) {
        pid_t pid = fork();
        // The parent leaves here with the child's pid, or with -1 if fork failed; the lines up to
        // _exit run in the child alone.
        if (pid != 0) return pid;
        int null = open("/dev/null", O_RDWR);
        dup2(input >= 0 ? input : null, STDIN_FILENO);
        dup2(output >= 0 ? output : null, STDOUT_FILENO);
        execve(arguments.argv[0], arguments.argv.data(), arguments.envp.data());
        // _exit does not flush the child's copy of our stdio buffers, so table rows still waiting
        // there are not printed twice. A failed exec thus appears as exit status 127, not as an
        // error from start.
        _exit(127);
    }
    FileActions actions;
    actions.redirect(input, STDIN_FILENO, O_RDONLY);
    actions.redirect(output, STDOUT_FILENO, O_WRONLY);
    pid_t pid = -1;
    int error = posix_spawn(&pid, arguments.argv[0], actions.get(), nullptr, arguments.argv.data(),
                            arguments.envp.data());
    if (error != 0) {
        // posix_spawn returns its error number; errno is set from it because failed() prints
        // errno.
        errno = error;
        return -1;
    }
    return pid;
}

double seconds(const struct timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

// Reaps the child; its exit code (128 + signal when killed), peak memory and
// CPU time.
void reap(pid_t pid, int& status, long& peakRssKiB, double& cpuSeconds) {
    int raw = 0;
    struct rusage usage = {};
    // wait4 reports the usage of this one child, not of all children together. A child killed by
    // signal 9 gives status 137. If waiting fails, status is -1 and the other results stay as they
    // were.
    while (wait4(pid, &raw, 0, &usage) < 0) {
        if (errno != EINTR) {
            status = -1;
            return;
        }
    }
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    peakRssKiB = usage.ru_maxrss;
    cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Reads until end of file; the number of bytes read.
std::uint64_t drain(int fd) {
    // Static: a buffer on the stack or heap would be copied into every forked
    // child and counted in its peak memory.
    static char buffer[64 * 1024];
    std::uint64_t total = 0;
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // A read error ends the loop just like end of file; the caller notices it only through a
        // short byte count.
        if (count <= 0) return total;
        total += static_cast<std::uint64_t>(count);
    }
}

bool failed(const Command& command) {
    std::fprintf(stderr, "exportbench: cannot start %s: %m\n", command.argv[0].c_str());
    return false;
}

}  // namespace

bool runDrained(const Command& command, Start how, Outcome& outcome) {
    Pipe output;
    if (!output.open()) return failed(command);
    double begin = now();
    pid_t pid = start(command, how, -1, output.writeEnd.get());
    if (pid < 0) return failed(command);
    // While we held a write end open, drain would never see end of file.
    output.writeEnd.reset();
    // Draining has to come before reaping: a child with more output than the pipe holds blocks
    // until somebody reads, and would never exit.
    outcome.outputBytes = drain(output.readEnd.get());
    reap(pid, outcome.status, outcome.peakRssKiB, outcome.cpuSeconds);
    outcome.seconds = now() - begin;
    return true;
}

bool runIntoCat(const Command& command, const std::string& catPath, Outcome& outcome) {
    Pipe between;
    if (!between.open()) return failed(command);
    Command reader{{catPath}, command.environment};
    double begin = now();
    pid_t producer = start(command, Start::spawn, -1, between.writeEnd.get());
    if (producer < 0) return failed(command);
    pid_t consumer = start(reader, Start::spawn, between.readEnd.get(), -1);
    // With our ends closed, cat sees end of file when the producer exits, and a producer without a
    // reader fails on writing instead of blocking. The latter lets the producer be reaped if cat
    // did not start.
    between.readEnd.reset();
    between.writeEnd.reset();
    if (consumer < 0) {
        reap(producer, outcome.status, outcome.peakRssKiB, outcome.cpuSeconds);
        return failed(reader);
    }
    int readerStatus = -1;
    long readerPeak = 0;
    double readerCpu = 0;
    // Status and peak memory are the producer's alone; CPU time is the sum of both, and the wall
    // time ends when cat has exited too.
    reap(producer, outcome.status, outcome.peakRssKiB, outcome.cpuSeconds);
    reap(consumer, readerStatus, readerPeak, readerCpu);
    outcome.seconds = now() - begin;
    outcome.cpuSeconds += readerCpu;
    outcome.outputBytes = 0;
    if (readerStatus != 0) {
        std::fprintf(stderr, "exportbench: %s exited with %d\n", catPath.c_str(), readerStatus);
        return false;
    }
    return true;
}

// Returns the first executable match, or an empty string. Relative PATH entries are passed over.
// For "/usr/bin:/bin" begin goes 0, 9, 14, and 14 is past the length of 13, which ends the loop.
std::string findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    std::string::size_type begin = 0;
    while (begin <= directories.size()) {
        std::string::size_type end = directories.find(':', begin);
        if (end == std::string::npos) end = directories.size();
        std::string candidate = directories.substr(begin, end - begin) + "/" + name;
        if (candidate[0] == '/' && access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return "";
}

}  // namespace bench
