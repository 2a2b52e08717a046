// Runs a piece of a test in a forked child (the one process runner of
// Process.h with a body instead of a program): for locks held by another
// process, processes killed while holding them, and unprivileged users.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>

#include "Process.h"
#include "util/FileDescriptor.h"

namespace testsupport {

class ChildProcess {
public:
    // body's result becomes the child's exit code. ready() in the child tells
    // the parent, waiting in waitReady, that a point has been reached. Whatever
    // still runs when this is destroyed is killed.
    explicit ChildProcess(const std::function<int(ChildProcess&)>& body);

    void ready();
    // true when the child called ready() within the time.
    bool waitReady(int milliseconds);
    // Exit code, or 128 + signal.
    int wait();
    void kill(int signal);
    pid_t pid() const { return process->pid(); }

private:
    FileDescriptor readyRead;
    FileDescriptor readyWrite;
    std::unique_ptr<RunningProcess> process;
};

// Gives up root for an ordinary user (nobody) in a child.
bool becomeNobody();

}  // namespace testsupport
