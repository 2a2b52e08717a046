// Many export.cgi requests at once, the way a busy web server starts them:
// each with its own output pipes, all read together so that none blocks on a
// full pipe, each waited for within a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Process.h"

namespace stress {

using Clock = std::chrono::steady_clock;

struct CgiRun {
    std::string referer;
    bool killed = false;  // by the test, with SIGKILL
    std::unique_ptr<testsupport::RunningProcess> process;

    int exitStatus() const { return process->result().exitStatus; }
    const std::string& output() const { return process->result().output; }
};

class CgiCrowd {
public:
    explicit CgiCrowd(std::size_t maxRunning);
    // Whatever still runs is killed and reaped.
    ~CgiCrowd() = default;
    CgiCrowd(const CgiCrowd&) = delete;
    CgiCrowd& operator=(const CgiCrowd&) = delete;

    // Starts one request once fewer than maxRunning run, reading output
    // meanwhile. Its index, or -1 when the deadline passed first.
    int start(const std::string& referer, Clock::time_point deadline);
    // SIGKILL to a request that still runs; its output is still collected.
    void kill(int index);
    // Reads output and reaps until every request has ended. false when the
    // deadline passed first (the rest are then killed).
    bool finish(Clock::time_point deadline);

    const std::vector<CgiRun>& runs() const { return all; }
    std::size_t runningCount() const;

private:
    // One round of reading, up to the given milliseconds.
    void pump(int milliseconds);

    std::size_t maxRunning;
    std::vector<CgiRun> all;
};

}  // namespace stress
