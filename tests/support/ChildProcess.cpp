/*
 * Forks a test body through RunningProcess and links it to the parent by a pipe that carries one
 * byte, sent by ready() and awaited by waitReady().
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

namespace testsupport {

ChildProcess::ChildProcess(const std::function<int(ChildProcess&)>& body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        readyRead.reset(fds[0]);
        readyWrite.reset(fds[1]);
    }
    Command command;
    // Test bodies run as long as their test lets them; ctest's limit stays.
    command.timeLimit = std::chrono::minutes(10);
    command.body = [&] {
        // The child only writes to the pipe, the parent only reads.
        readyRead.close();
        return body(*this);
    };
    process = std::make_unique<RunningProcess>(command);
    // Without this the parent would itself keep the pipe open, and a child that died before
    // ready() would never show as end of file.
    readyWrite.close();
}

void ChildProcess::ready() {
    char signal = 'R';
    ssize_t ignored = write(readyWrite.get(), &signal, 1);
    (void)ignored;
}

bool ChildProcess::waitReady(int milliseconds) {
    if (!waitReadable(readyRead.get(), milliseconds)) return false;
    char signal;
    return read(readyRead.get(), &signal, 1) == 1;
}

int ChildProcess::wait() { return process->finish().exitStatus; }

void ChildProcess::kill(int signal) { process->kill(signal); }

bool becomeNobody() {
    // The user id goes last: once it is given up, the process may no longer change its groups.
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

}  // namespace testsupport
