/*
 * Keeps every started request in one list and drives them all from the calling thread: pump runs
 * only while start waits for a free place or finish waits for the end. Results are therefore
 * complete only after finish. Entries are never removed, so an index from start stays valid.
 */
#include "CgiCrowd.h"

#include <signal.h>

#include <algorithm>

namespace stress {

// With 0, no place would ever be free and start would wait until its deadline.
CgiCrowd::CgiCrowd(std::size_t maxRunning) : maxRunning(std::max<std::size_t>(maxRunning, 1)) {}

std::size_t CgiCrowd::runningCount() const {
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [](const CgiRun& run) { return run.process->running(); }));
}

int CgiCrowd::start(const std::string& referer, Clock::time_point deadline) {
    while (runningCount() >= maxRunning) {
        if (Clock::now() >= deadline) return -1;
        // Reading here lets a request blocked on a full pipe go on, end and free its place.
        pump(50);
    }
    testsupport::Command command;
    command.referer = referer;
    command.timeLimit =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto process = std::make_unique<testsupport::RunningProcess>(command);
    if (process->pid() <= 0) return -1;
    all.push_back(CgiRun{referer, false, std::move(process)});
    return static_cast<int>(all.size()) - 1;
}

void CgiCrowd::kill(int index) {
    CgiRun& run = all.at(static_cast<std::size_t>(index));
    // A request that has already ended keeps killed false.
    if (!run.process->running()) return;
    run.process->kill(SIGKILL);
    run.killed = true;
}

bool CgiCrowd::finish(Clock::time_point deadline) {
    while (runningCount() > 0) {
        if (Clock::now() >= deadline) {
            for (CgiRun& run : all) {
                if (!run.process->running()) continue;
                run.process->kill(SIGKILL);
                run.killed = true;
                run.process->finish();
            }
            return false;
        }
        pump(50);
    }
    return true;
}

void CgiCrowd::pump(int milliseconds) {
    std::vector<testsupport::RunningProcess*> running;
    for (CgiRun& run : all) {
        if (run.process->running()) running.push_back(run.process.get());
    }
    testsupport::RunningProcess::pump(running, milliseconds);
}

}  // namespace stress
