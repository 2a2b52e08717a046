#include "CgiCrowd.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "DeviceSandbox.h"

namespace stress {

CgiCrowd::CgiCrowd(std::size_t maxRunning) : maxRunning(std::max<std::size_t>(maxRunning, 1)) {}

CgiCrowd::~CgiCrowd() { killAll(); }

std::size_t CgiCrowd::runningCount() const {
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [](const CgiRun& run) { return run.running; }));
}

int CgiCrowd::start(const std::string& referer, Clock::time_point deadline) {
    while (runningCount() >= maxRunning) {
        if (Clock::now() >= deadline) return -1;
        pump(50);
    }
    testsupport::RunningCgi started = testsupport::startExportCgi(referer.c_str());
    if (started.pid <= 0) return -1;
    CgiRun run;
    run.referer = referer;
    run.pid = started.pid;
    run.outputFd = started.outputFd;
    run.running = true;
    all.push_back(std::move(run));
    return static_cast<int>(all.size()) - 1;
}

void CgiCrowd::kill(int index) {
    CgiRun& run = all.at(static_cast<std::size_t>(index));
    if (!run.running) return;
    ::kill(run.pid, SIGKILL);
    run.killed = true;
}

bool CgiCrowd::finish(Clock::time_point deadline) {
    while (runningCount() > 0) {
        if (Clock::now() >= deadline) {
            killAll();
            return false;
        }
        pump(50);
    }
    return true;
}

void CgiCrowd::pump(int milliseconds) {
    std::vector<pollfd> entries;
    std::vector<CgiRun*> owners;
    for (CgiRun& run : all) {
        if (!run.running) continue;
        entries.push_back({run.outputFd, POLLIN, 0});
        owners.push_back(&run);
    }
    if (entries.empty()) return;
    int ready = poll(entries.data(), entries.size(), milliseconds);
    if (ready <= 0) return;
    char buffer[65536];
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].revents == 0) continue;
        ssize_t count = read(entries[i].fd, buffer, sizeof buffer);
        if (count > 0) {
            owners[i]->output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            end(*owners[i]);  // end of output: the request has ended
        }
    }
}

void CgiCrowd::end(CgiRun& run) {
    close(run.outputFd);
    run.outputFd = -1;
    int status = 0;
    while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.running = false;
}

void CgiCrowd::killAll() {
    for (CgiRun& run : all) {
        if (!run.running) continue;
        ::kill(run.pid, SIGKILL);
        run.killed = true;
        end(run);
    }
}

}  // namespace stress
