// Runs a piece of a test in a forked child: for locks held by another
// process, processes killed while holding them, and unprivileged users.
#pragma once

#include <sys/types.h>

#include <functional>

namespace testsupport {

class ChildProcess {
public:
    // body's result becomes the child's exit code. ready() in the child tells
    // the parent, waiting in waitReady, that a point has been reached.
    explicit ChildProcess(const std::function<int(ChildProcess&)>& body);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void ready();
    // true when the child called ready() within the time.
    bool waitReady(int milliseconds);
    // Exit code, or 128 + signal.
    int wait();
    void kill(int signal);
    pid_t pid() const { return child; }

private:
    pid_t child = -1;
    int readyRead = -1;
    int readyWrite = -1;
    bool reaped = false;
};

// Gives up root for an ordinary user (nobody) in a child.
bool becomeNobody();

}  // namespace testsupport
