/*
 * Runs a Command in a forked child whose standard output and standard error go into two pipes, and
 * turns the way it ends into a ProcessResult. The constructor forks; the child continues in
 * execInChild and never returns, while the parent keeps the read ends. pump polls the pipes of one
 * or several processes, appends what arrives to their results, then lets each one check its
 * deadline and be reaped. finish repeats that until its process is reaped, and the destructor
 * kills one that is still running. The run functions wrap this sequence in one call.
 */
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "ChildProcess.h"

namespace testsupport {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    // The -1 makes a second call harmless: the number may by then belong to another open file.
    fd = -1;
}

// Appends what fd holds now to text; false (and fd closed) at its end.
bool readSome(int& fd, std::string& text) {
    char buffer[65536];
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (count <= 0) {
        closeFd(fd);
        return false;
    }
    text.append(buffer, static_cast<std::size_t>(count));
    return true;
}

// The streams are redirected first, so that whatever the later steps write is captured. Each exit
// uses _exit, which skips the exit handlers and unflushed stdio buffers inherited from the test
// process. Status 126 means the directory or user could not be changed, 127 that exec failed.
[[noreturn]] void execInChild(const Command& command, int output, int errors) {
    dup2(output, STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
    if (chdir("/home") != 0) _exit(126);
    if (command.referer) {
        setenv("HTTP_REFERER", command.referer->c_str(), 1);
    } else {
        unsetenv("HTTP_REFERER");
    }
    for (const std::string& entry : command.environment) {
        // Only the first equals sign separates, so "A=b=c" sets A to "b=c".
        std::string::size_type equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    if (command.asNobody && !becomeNobody()) _exit(126);
    if (command.inChild && !command.inChild()) _exit(125);
    if (command.body) _exit(command.body());
    std::vector<char*> argv;
    // The emulator's words come first; with an empty list argv[0] is the program itself.
    for (const char* const* word = kTargetEmulator; *word != nullptr; ++word) {
        argv.push_back(const_cast<char*>(*word));
    }
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& argument : command.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

}  // namespace

int exitStatusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

bool waitReadable(int fd, int milliseconds) {
    pollfd entry = {fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

RunningProcess::RunningProcess(const Command& command)
    : deadline(std::chrono::steady_clock::now() + command.timeLimit) {
    int output[2];
    int errors[2];
    // After a failure here child stays -1, so running() is false and finish() returns the default
    // exit status -1. O_CLOEXEC keeps these pipes out of programs started later; the copies dup2
    // makes do not carry the flag.
    if (pipe2(output, O_CLOEXEC) != 0) return;
    if (pipe2(errors, O_CLOEXEC) != 0) {
        close(output[0]);
        close(output[1]);
        return;
    }
    child = fork();
    if (child == 0) execInChild(command, output[1], errors[1]);
    // While the parent held a write end, reading would never reach the end of the stream.
    close(output[1]);
    close(errors[1]);
    outputRead = output[0];
    errorRead = errors[0];
    if (child < 0) {
        closeFd(outputRead);
        closeFd(errorRead);
    }
}

RunningProcess::RunningProcess(RunningProcess&& other) noexcept
    : child(other.child),
      outputRead(other.outputRead),
      errorRead(other.errorRead),
      reaped(other.reaped),
      deadline(other.deadline),
      collected(std::move(other.collected)) {
    // Without a child the moved-from object's destructor kills nothing.
    other.child = -1;
    other.outputRead = -1;
    other.errorRead = -1;
}

RunningProcess::~RunningProcess() {
    if (running()) {
        ::kill(child, SIGKILL);
        reap(true);
    }
    closeFd(outputRead);
    closeFd(errorRead);
}

void RunningProcess::kill(int signal) {
    if (running()) ::kill(child, signal);
}

void RunningProcess::closeOutput() { closeFd(outputRead); }

void RunningProcess::reap(bool block) {
    int status = 0;
    pid_t done;
    do {
        done = waitpid(child, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    // Zero comes only from WNOHANG and means still running. Any other result counts as reaped,
    // even an error, so that finish() cannot loop forever.
    if (done == 0) return;
    reaped = true;
    collected.exitStatus = done == child ? exitStatusOf(status) : -1;
}

void RunningProcess::reapIfStreamsEnded() {
    if (!running()) return;
    if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(child, SIGKILL);
        // The streams are closed unread, because a descendant of the killed process could still
        // hold them open.
        closeFd(outputRead);
        closeFd(errorRead);
        reap(true);
        return;
    }
    // A process may close its streams long before it ends: wait without blocking.
    if (outputRead < 0 && errorRead < 0) reap(false);
}

void RunningProcess::pump(const std::vector<RunningProcess*>& processes, int milliseconds) {
    std::vector<pollfd> entries;
    std::vector<std::pair<int*, std::string*>> owners;
    for (RunningProcess* process : processes) {
        for (auto [fd, text] : {std::pair{&process->outputRead, &process->collected.output},
                                std::pair{&process->errorRead, &process->collected.errors}}) {
            if (*fd < 0) continue;
            entries.push_back({*fd, POLLIN, 0});
            owners.emplace_back(fd, text);
        }
    }
    // With no stream left to wake poll, short sleeps of at most 2 ms separate the attempts to
    // reap.
    if (entries.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 2)));
    } else if (poll(entries.data(), entries.size(), milliseconds) > 0) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // A hangup or error also sets revents; the read then finds the end and closes the
            // descriptor.
            if (entries[i].revents != 0) readSome(*owners[i].first, *owners[i].second);
        }
    }
    for (RunningProcess* process : processes) process->reapIfStreamsEnded();
}

ProcessResult RunningProcess::finish() {
    while (running()) pump({this}, 100);
    closeFd(outputRead);
    closeFd(errorRead);
    return collected;
}

// An ignored or blocked signal stays so across exec, which is why setting it in the child reaches
// the program.
bool setSignalAtStart(int signal, SignalAtStart how) {
    switch (how) {
        case SignalAtStart::asUsual:
            return true;
        case SignalAtStart::ignored:
            return ::signal(signal, SIG_IGN) != SIG_ERR;
        case SignalAtStart::blocked: {
            sigset_t signals;
            sigemptyset(&signals);
            sigaddset(&signals, signal);
            return sigprocmask(SIG_BLOCK, &signals, nullptr) == 0;
        }
    }
    return false;
}

bool withoutCoreFiles() {
    struct rlimit none = {0, 0};
    return setrlimit(RLIMIT_CORE, &none) == 0;
}

ProcessResult run(const Command& command) { return RunningProcess(command).finish(); }

ProcessResult run(const std::string& program, const std::vector<std::string>& arguments) {
    Command command;
    command.program = program;
    command.arguments = arguments;
    return run(command);
}

ProcessResult runInChild(const std::function<int()>& body) {
    Command command;
    command.body = body;
    return run(command);
}

ProcessResult runExportCgi(const char* referer) {
    Command command;
    if (referer != nullptr) command.referer = referer;
    return run(command);
}

}  // namespace testsupport
