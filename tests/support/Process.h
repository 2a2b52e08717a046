// The one way the tests start a program of the project as its own process
// and collect what it did: the built export.cgi as a web server starts it,
// the command-line tools as a script does. Target programs run through the
// target's emulator when cross-built.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestTargets.h"

namespace testsupport {

struct Command {
    std::string program = kExportCgiPath;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // "NAME=value", added to this process's
    std::optional<std::string> referer;    // HTTP_REFERER; unset when empty
    bool asNobody = false;                 // drops root for the ordinary user nobody
    // Runs in the child after its output streams were captured and its
    // directory became /home, just before exec; false makes it exit with 125.
    std::function<bool()> inChild;
    // Runs in the child instead of program; its result is the exit status.
    std::function<int()> body;
    // After this the process is killed with SIGKILL.
    std::chrono::milliseconds timeLimit = std::chrono::seconds(60);
};

struct ProcessResult {
    int exitStatus = -1;  // exit code, 128 + signal, or -1 when it could not start
    std::string output;   // everything written to standard output
    std::string errors;   // everything written to standard error
};

// A wait status as exit code, or 128 + signal.
int exitStatusOf(int waitStatus);

// true when fd has something to read (or its end) within the time.
bool waitReadable(int fd, int milliseconds);

// One started process. Its output streams are read while it runs, so that it
// never blocks on a full pipe; whatever still runs when this is destroyed is
// killed and reaped.
class RunningProcess {
public:
    explicit RunningProcess(const Command& command);
    ~RunningProcess();
    // Movable (the process goes along), never copied.
    RunningProcess(RunningProcess&& other) noexcept;
    RunningProcess& operator=(RunningProcess&&) = delete;

    pid_t pid() const { return child; }
    bool running() const { return child > 0 && !reaped; }
    void kill(int signal);
    // Standard output's read end, for a test that reads the response itself
    // (and may close it: the reader going away).
    int outputFd() const { return outputRead; }
    void closeOutput();

    // Reads what the processes wrote, waiting at most the given time for
    // something, and reaps those whose streams have ended.
    static void pump(const std::vector<RunningProcess*>& processes, int milliseconds);
    // Reads and waits until the process has ended or its time limit passed
    // (then it is killed).
    ProcessResult finish();
    const ProcessResult& result() const { return collected; }

private:
    void reap(bool block);
    void reapIfStreamsEnded();

    pid_t child = -1;
    int outputRead = -1;
    int errorRead = -1;
    bool reaped = false;
    std::chrono::steady_clock::time_point deadline;
    ProcessResult collected;
};

// How a web server may hand a signal to the program it starts.
enum class SignalAtStart { asUsual, ignored, blocked };
// For Command::inChild: the program starts with signal as given (ignored as
// under nohup, blocked as by a server that forgot to unblock it). false when
// it could not be set.
bool setSignalAtStart(int signal, SignalAtStart how);
// For Command::inChild: a program ended by a signal writes no core file.
bool withoutCoreFiles();

ProcessResult run(const Command& command);
// program with the arguments, otherwise as Command's defaults.
ProcessResult run(const std::string& program, const std::vector<std::string>& arguments);

// body in a forked child, its result the exit status; what it wrote is
// collected like a program's.
ProcessResult runInChild(const std::function<int()>& body);

// export.cgi with HTTP_REFERER set to referer, or unset when it is null.
ProcessResult runExportCgi(const char* referer);

}  // namespace testsupport
