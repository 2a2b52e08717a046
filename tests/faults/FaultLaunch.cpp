/*
 * Runs a CGI program in a forked child and returns its standard output and exit status. The child
 * prepares directory, environment and hook before the exec; the parent drains the pipe, then
 * reaps, both under one 60-second deadline.
 */
#include "FaultLaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "TestTargets.h"

namespace faults {

testsupport::ProcessResult runCgi(const Launch& launch) {
    testsupport::ProcessResult result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        // The copy on standard output lacks O_CLOEXEC, so it survives the exec.
        dup2(pipeFds[1], STDOUT_FILENO);
        if (chdir("/home") != 0) _exit(126);
        if (launch.hasReferer) {
            setenv("HTTP_REFERER", launch.referer.c_str(), 1);
        } else {
            unsetenv("HTTP_REFERER");
        }
        for (const std::string& entry : launch.environment) {
            std::string::size_type equals = entry.find('=');
            setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        // Runs after the redirection, so the hook can still close or replace standard output;
        // false ends the child with 125.
        if (launch.inChild && !launch.inChild()) _exit(125);
        std::vector<char*> argv;
        for (const char* const* word = kTargetEmulator; *word != nullptr; ++word) {
            argv.push_back(const_cast<char*>(*word));
        }
        argv.push_back(const_cast<char*>(launch.program));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held this write end, read() would never report end of file.
    close(pipeFds[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[65536];
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd entry = {pipeFds[0], POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        ssize_t count = read(pipeFds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(count));
    }
    close(pipeFds[0]);
    int status = 0;
    // A child may close its output and keep working, so its exit is awaited separately.
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
        usleep(2000);
    }
    // A child killed by SIGKILL (9) yields 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace faults
