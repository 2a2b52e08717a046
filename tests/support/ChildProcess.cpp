#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "Process.h"

namespace testsupport {

ChildProcess::ChildProcess(const std::function<int(ChildProcess&)>& body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    readyRead = fds[0];
    readyWrite = fds[1];
    child = fork();
    if (child == 0) {
        close(readyRead);
        readyRead = -1;
        _exit(body(*this));
    }
    close(readyWrite);
    readyWrite = -1;
}

ChildProcess::~ChildProcess() {
    if (child > 0 && !reaped) {
        ::kill(child, SIGKILL);
        wait();
    }
    if (readyRead >= 0) close(readyRead);
}

void ChildProcess::ready() {
    char signal = 'R';
    ssize_t ignored = write(readyWrite, &signal, 1);
    (void)ignored;
}

bool ChildProcess::waitReady(int milliseconds) {
    if (!waitReadable(readyRead, milliseconds)) return false;
    char signal;
    return read(readyRead, &signal, 1) == 1;
}

int ChildProcess::wait() {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    return exitStatusOf(status);
}

void ChildProcess::kill(int signal) { ::kill(child, signal); }

bool becomeNobody() {
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

}  // namespace testsupport
