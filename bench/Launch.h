// Starting a program the way a web server starts a CGI, and timing it from
// before the start until it has been reaped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Command {
    std::vector<std::string> argv;         // argv[0] is an absolute path
    std::vector<std::string> environment;  // the whole environment
};

struct Outcome {
    double seconds = 0;             // from before the start to after the last wait
    double cpuSeconds = 0;          // user and system time of the processes started
    long peakRssKiB = 0;            // the command's ru_maxrss
    int status = -1;                // exit code, or 128 + signal
    std::uint64_t outputBytes = 0;  // what the command wrote, when we read it
};

// How the child process comes to be. posix_spawn (a vfork underneath) is the
// cheapest start there is, so it is used for every timing. A vfork child
// shares our memory until exec, and the kernel then counts our resident pages
// into its peak; fork gives the child a copy holding only our few written
// pages, so peak memory is measured with fork.
enum class Start { spawn, fork };

// Runs the command with standard input on /dev/null and standard output on a
// pipe that this process reads to the end, as a web server relays a CGI's
// response. false (with a message) when the command could not be started.
bool runDrained(const Command& command, Start start, Outcome& outcome);

// Runs `command | cat >/dev/null`, timed until both have been reaped; the
// outcome's status and peak memory are those of the command, its CPU time is
// that of both.
bool runIntoCat(const Command& command, const std::string& catPath, Outcome& outcome);

// The absolute path of a program found in PATH, or "".
std::string findInPath(const std::string& name);

}  // namespace bench
