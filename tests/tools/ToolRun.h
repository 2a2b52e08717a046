// Runs one of the project's command-line tools as a separate process and
// collects its exit status and both output streams.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tooltest {

struct ToolResult {
    int exitStatus = -1;  // exit code, 128 + signal, or -1 when it could not run
    std::string output;   // standard output
    std::string errors;   // standard error
};

struct RunningTool {
    pid_t pid = -1;
    int outputFd = -1;
    int errorFd = -1;
};

// Starts program with the arguments (through the target's emulator when
// cross-built); asNobody drops root for the ordinary user nobody first.
RunningTool startTool(const std::string& program, const std::vector<std::string>& arguments,
                      bool asNobody = false);
// Waits at most 20 seconds, then kills it.
ToolResult finishTool(RunningTool running);
ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments,
                   bool asNobody = false);

}  // namespace tooltest
