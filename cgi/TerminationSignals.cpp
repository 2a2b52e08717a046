// The web server ends a CGI with SIGTERM (lighttpd, once the stated length
// has been delivered or the browser has gone; a server stopping or
// restarting) or SIGHUP; civetweb ends one whose browser went away with
// SIGABRT. Once the response has begun, any of them may arrive while the
// export file is being deleted and its path emptied; ending there would leave
// the export on the device and its path published, or published with nothing
// logged although the browser has a part of it. So from then on the signal
// only cuts the response off, and the request runs to its clean-up.
// Before the response has begun nothing was sent: SIGTERM and SIGHUP keep
// the action they were started with, so by default the request ends where it
// is (also while it waits for a lock, which the kernel gives back) and the
// export stays for the next request. A server's SIGABRT ends it the same way,
// as SIGTERM: its own default action would write a core file onto the
// device's flash.
// A signal the server started us with ignored (nohup, a server whose CGIs
// are meant to outlive a hang-up) or blocked stays so: it was meant to leave
// the request alone, before and after the first byte.
#include "TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGABRT};
constexpr int kSignalCount = sizeof kTerminationSignals / sizeof *kTerminationSignals;

// The two things the handler needs to know, set by startResponse only.
// Whether the header lines have begun to leave.
volatile sig_atomic_t responseBegun = 0;
// The write end of a pipe whose read end is closed: every write to it fails
// (EPIPE, SIGPIPE being ignored). Made once, before the handlers are
// installed, and kept until the process ends.
int brokenOutput = -1;

// Ends the process by SIGTERM's default action, whatever SIGTERM's own.
void endAsTermination() {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(SIGTERM, &byDefault, nullptr);
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &termination, nullptr);
    raise(SIGTERM);
}

extern "C" void onTerminationSignal(int signal, siginfo_t* info, void*) {
    // An abort() of our own raises SIGABRT too: then nothing is cut off and
    // abort() ends the process once this returns, with its core file.
    if (signal == SIGABRT && info->si_pid == getpid()) return;
    // Before the response only a server's SIGABRT comes here: SIGTERM and
    // SIGHUP keep the action they were started with until then.
    if (responseBegun == 0) {
        endAsTermination();
        return;
    }
    int savedErrno = errno;
    // Standard output becomes the broken pipe: a write blocked on a full
    // pipe that nobody reads is interrupted (no SA_RESTART), and this and
    // every later write fail instead of blocking again or seeming to have
    // reached the browser. The server's pipe is closed with it.
    if (brokenOutput >= 0) dup2(brokenOutput, STDOUT_FILENO);
    errno = savedErrno;
}

struct sigaction handlerAction() {
    struct sigaction action = {};
    action.sa_sigaction = onTerminationSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return action;
}

// Whether signal is left to us: neither ignored nor blocked as it is now,
// which is as the web server started us until we change it.
bool takenOver(int signal) {
    sigset_t blocked;
    struct sigaction current;
    return sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0 && sigismember(&blocked, signal) == 0 &&
           sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN;
}

}  // namespace

void takeServerAbortAsTermination() {
    if (!takenOver(SIGABRT)) return;
    const struct sigaction action = handlerAction();
    sigaction(SIGABRT, &action, nullptr);
}

// The signals taken over are held back from before their handlers are
// installed until the header lines have been written: one that came before
// the write is then taken by the action it had before, one that comes while
// or after they are written cuts the response off. The header lines go into
// an empty pipe or socket, so the write that is held from interruption
// cannot block.
int startResponse(const std::string& headerLines) {
    sigset_t taken;
    sigemptyset(&taken);
    for (int signal : kTerminationSignals) {
        if (takenOver(signal)) sigaddset(&taken, signal);
    }
    sigprocmask(SIG_BLOCK, &taken, nullptr);
    if (brokenOutput < 0) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            close(ends[0]);
            brokenOutput = ends[1];
        }
    }
    const struct sigaction cutOff = handlerAction();
    struct sigaction before[kSignalCount] = {};
    for (int i = 0; i < kSignalCount; ++i) {
        if (sigismember(&taken, kTerminationSignals[i]) == 1) {
            sigaction(kTerminationSignals[i], &cutOff, &before[i]);
        }
    }

    sigset_t pending;
    bool arrived = false;
    if (sigpending(&pending) == 0) {
        for (int signal : kTerminationSignals) {
            arrived =
                arrived || (sigismember(&taken, signal) == 1 && sigismember(&pending, signal) == 1);
        }
    }
    if (arrived) {
        // Nothing has been sent: the signal ends the request as it would
        // have a moment ago, once released with the actions it found.
        for (int i = 0; i < kSignalCount; ++i) {
            if (sigismember(&taken, kTerminationSignals[i]) == 1) {
                sigaction(kTerminationSignals[i], &before[i], nullptr);
            }
        }
        sigprocmask(SIG_UNBLOCK, &taken, nullptr);
    }

    responseBegun = 1;
    // Some of them may have left even when the flush failed: from here on
    // the request runs to its clean-up.
    const bool written =
        std::fwrite(headerLines.data(), 1, headerLines.size(), stdout) == headerLines.size() &&
        std::fflush(stdout) == 0;
    sigprocmask(SIG_UNBLOCK, &taken, nullptr);
    return written ? 1 : -1;
}
