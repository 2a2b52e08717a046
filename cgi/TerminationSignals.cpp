// The web server ends a CGI with SIGTERM (lighttpd, once the stated length
// has been delivered or the browser has gone; a server stopping or
// restarting) or SIGHUP. Once the response has begun, either may arrive while
// the export file is being deleted and its path emptied; ending there would
// leave the export on the device and its path published. So from then on the
// signal only cuts the response off, and the request runs to its clean-up.
// Before the response has begun nothing was sent: the signal keeps its
// default action, the request ends where it is (also while it waits for a
// lock, which the kernel gives back) and the export stays for the next
// request.
// civetweb ends a CGI whose browser went away with SIGABRT, sent by the
// server: after the first byte it is taken like SIGTERM, or the export would
// stay published with nothing logged although the browser has a part of it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "ExportRequest.h"

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGABRT};

// The write end of a pipe whose read end is closed: every write to it fails
// (EPIPE, SIGPIPE being ignored). Made before the handlers are installed.
int brokenOutput = -1;

extern "C" void cutResponseOff(int signal, siginfo_t* info, void*) {
    // An abort() of our own raises SIGABRT too: then nothing is cut off and
    // abort() ends the process once this returns.
    if (signal == SIGABRT && info->si_pid == getpid()) return;
    int savedErrno = errno;
    // Standard output becomes the broken pipe: a write blocked on a full
    // pipe that nobody reads is interrupted (no SA_RESTART), and this and
    // every later write fail instead of blocking again or seeming to have
    // reached the browser. The server's pipe is closed with it.
    if (brokenOutput >= 0) dup2(brokenOutput, STDOUT_FILENO);
    errno = savedErrno;
}

sigset_t terminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : kTerminationSignals) sigaddset(&signals, signal);
    return signals;
}

}  // namespace

// The signals are held back from here until the header lines have been
// written: one that comes before them is then taken by its default action
// (endIfTerminationArrived), one that comes while or after they are written
// cuts the response off (releaseTermination). The header lines go into an
// empty pipe or socket, so the write that is held from interruption cannot
// block.
void deferTermination() {
    const sigset_t signals = terminationSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
        close(ends[0]);
        brokenOutput = ends[1];
    }
    struct sigaction action = {};
    action.sa_sigaction = cutResponseOff;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int signal : kTerminationSignals) sigaction(signal, &action, nullptr);
}

void endIfTerminationArrived() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return;
    bool arrived = false;
    for (int signal : kTerminationSignals) {
        if (sigismember(&pending, signal) != 1) continue;
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(signal, &byDefault, nullptr);
        arrived = true;
    }
    // Delivered with the default action when released: the process ends.
    if (arrived) releaseTermination();
}

void releaseTermination() {
    const sigset_t signals = terminationSignals();
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
}
