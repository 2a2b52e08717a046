/*
 * Forks a child that executes a tool with standard output and error redirected into two memory
 * files, then waits for its end and reads both files back. Between startTool and finishTool the
 * caller can act while the tool runs; runTool joins the two. The RunningTool handed over carries
 * both descriptors, and finishTool closes them, so it must be called once for each start.
 */
#include "ToolRun.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "ChildProcess.h"
#include "TestTargets.h"

namespace tooltest {

namespace {

// Memory files rather than pipes: nothing to drain while waiting.
std::string contentsOf(int fd) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // The child wrote through the same open file, which moved its shared position to the end;
        // an explicit offset reads from byte 0 regardless.
        ssize_t count = pread(fd, buffer, sizeof buffer, offset);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
    close(fd);
    return text;
}

}  // namespace

RunningTool startTool(const std::string& program, const std::vector<std::string>& arguments,
                      bool asNobody) {
    RunningTool running;
    running.outputFd = memfd_create("tool-stdout", MFD_CLOEXEC);
    running.errorFd = memfd_create("tool-stderr", MFD_CLOEXEC);
    if (running.outputFd < 0 || running.errorFd < 0) return running;
    running.pid = fork();
    if (running.pid == 0) {
        // The copies made by dup2 lose close-on-exec and survive execvp, while the originals close
        // there.
        dup2(running.outputFd, STDOUT_FILENO);
        dup2(running.errorFd, STDERR_FILENO);
        if (asNobody && !testsupport::becomeNobody()) _exit(126);
        std::vector<char*> argv;
        for (const char* const* word = kTargetEmulator; *word != nullptr; ++word) {
            argv.push_back(const_cast<char*>(*word));
        }
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return running;
}

ToolResult finishTool(RunningTool running) {
    ToolResult result;
    if (running.pid > 0) {
        int status = 0;
        pid_t done = 0;
        // 2000 rounds of 10 ms make the 20 seconds. A waitpid error gives -1, which ends the loop
        // and leaves exitStatus at -1.
        for (int round = 0; round < 2000 && done == 0; ++round) {
            done = waitpid(running.pid, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // done stays 0 after the kill, so the status is still decoded below: SIGKILL gives 128 + 9
        // = 137.
        if (done == 0) {
            kill(running.pid, SIGKILL);
            waitpid(running.pid, &status, 0);
        }
        if (done >= 0) {
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    if (running.outputFd >= 0) result.output = contentsOf(running.outputFd);
    if (running.errorFd >= 0) result.errors = contentsOf(running.errorFd);
    return result;
}

ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments,
                   bool asNobody) {
    return finishTool(startTool(program, arguments, asNobody));
}

}  // namespace tooltest
