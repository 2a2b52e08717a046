// Test shim for export.cgi, loaded with LD_PRELOAD: changes the export file
// at the moments another process of the device could.
//   EXPORT_FAULT_REMOVE=PATH       removes PATH right after access() has found
//       it, as another request that served and deleted the same export in
//       between would.
//   EXPORT_FAULT_RESIZE=SIZE:PATH  cuts or grows PATH to SIZE bytes right
//       after the first read from it, as a process still writing the export
//       (or one cutting it) would during the copy.
//   EXPORT_FAULT_ABORT=PATH        aborts right after access() has found
//       PATH, as an abort() of export.cgi's own before the response would.
//   EXPORT_FAULT_SIGNAL=N[:M]      sends signal N to the process right after
//       it has installed a handler for signal M (N when not given) while
//       holding M back: the moment the response begins, before its header
//       lines are written. Sent from another process, as by a server
//       stopping at that moment.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function realFunction(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The path that stream reads, as the kernel names its descriptor.
std::string pathOf(FILE* stream) {
    char target[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fileno(stream));
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

}  // namespace

extern "C" int access(const char* path, int mode) noexcept {
    static auto real = realFunction<int (*)(const char*, int)>("access");
    int result = real(path, mode);
    const char* victim = std::getenv("EXPORT_FAULT_REMOVE");
    if (result == 0 && victim != nullptr && std::strcmp(path, victim) == 0) unlink(path);
    const char* aborting = std::getenv("EXPORT_FAULT_ABORT");
    if (result == 0 && aborting != nullptr && std::strcmp(path, aborting) == 0) std::abort();
    return result;
}

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* stream) {
    static auto real =
        realFunction<std::size_t (*)(void*, std::size_t, std::size_t, FILE*)>("fread");
    static bool resized = false;
    std::size_t result = real(buffer, size, count, stream);
    const char* plan = std::getenv("EXPORT_FAULT_RESIZE");
    const char* colon = plan != nullptr ? std::strchr(plan, ':') : nullptr;
    if (!resized && colon != nullptr && pathOf(stream) == colon + 1) {
        resized = true;
        if (truncate(colon + 1, std::strtoll(plan, nullptr, 10)) != 0) std::abort();
    }
    return result;
}

extern "C" int sigaction(int signal, const struct sigaction* action,
                         struct sigaction* old) noexcept {
    static auto real =
        realFunction<int (*)(int, const struct sigaction*, struct sigaction*)>("sigaction");
    int result = real(signal, action, old);
    const char* wanted = std::getenv("EXPORT_FAULT_SIGNAL");
    if (result != 0 || wanted == nullptr || action == nullptr ||
        (action->sa_flags & SA_SIGINFO) == 0) {
        return result;
    }
    char* end = nullptr;
    const int sent = static_cast<int>(std::strtol(wanted, &end, 10));
    const int installed = *end == ':' ? std::atoi(end + 1) : sent;
    sigset_t blocked;
    if (signal == installed && sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0 &&
        sigismember(&blocked, signal) == 1) {
        // From another process, as a server's: a SIGABRT of the process's
        // own is an abort().
        const pid_t target = getpid();
        const pid_t sender = fork();
        if (sender == 0) _exit(kill(target, sent) == 0 ? 0 : 1);
        if (sender > 0) waitpid(sender, nullptr, 0);
    }
    return result;
}
