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

// The write end of a pipe whose read end is closed: every write to it fails
// (EPIPE, SIGPIPE being ignored). Made before the handlers are installed.
int brokenOutput = -1;

// Set once the header lines have been handed to the server (or the write
// was tried). Until then a
// signal that arrives after the handlers were installed still ends the
// request as its default action would: nothing was sent, so the export must
// stay. Set only after the write, so that a signal that finds it unset may
// at worst end a request whose headers did leave, which the browser sees as
// a failed download, with the export still published.
volatile sig_atomic_t responseBegun = 0;

extern "C" void cutResponseOff(int signal, siginfo_t* info, void*) {
    // An abort() of our own raises SIGABRT too: then nothing is cut off and
    // abort() ends the process once this returns.
    if (signal == SIGABRT && info->si_pid == getpid()) return;
    int savedErrno = errno;
    if (!responseBegun) {
        // Delivered with the default action as soon as this handler returns.
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(signal, &byDefault, nullptr);
        raise(signal);
        errno = savedErrno;
        return;
    }
    // Standard output becomes the broken pipe: a write blocked on a full
    // pipe that nobody reads is interrupted (no SA_RESTART), and this and
    // every later write fail instead of blocking again or seeming to have
    // reached the browser. The server's pipe is closed with it.
    if (brokenOutput >= 0) dup2(brokenOutput, STDOUT_FILENO);
    errno = savedErrno;
}

}  // namespace

void deferTermination() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
        close(ends[0]);
        brokenOutput = ends[1];
    }
    struct sigaction action = {};
    action.sa_sigaction = cutResponseOff;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGHUP, SIGABRT}) sigaction(signal, &action, nullptr);
}

void responseHasBegun() { responseBegun = 1; }
