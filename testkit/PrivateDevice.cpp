/*
 * Reads /proc and the file system type of /home to decide whether the process is sandboxed, and
 * only then gives it namespaces of its own. The check yields a reason, empty on success, which is
 * printed as a refusal before any unshare or mount is tried. Whatever cannot be read along the way
 * counts as not sandboxed.
 */
#include "PrivateDevice.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace privatedevice {

namespace {

constexpr long kTmpfsMagic = 0x01021994;

// The link's text, such as "mnt:[4026531840]", names the namespace, so two processes share one
// exactly when their texts are equal. Empty when the link cannot be read.
std::string namespaceOf(const char* process, const char* kind) {
    std::string link = std::string("/proc/") + process + "/ns/" + kind;
    char target[256];
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length < 0) return "";
    return std::string(target, static_cast<std::size_t>(length));
}

pid_t parentOf(pid_t pid) {
    // pid (comm) state ppid: comm may hold blanks, so read past its closing parenthesis.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last ')' counts, as comm may hold one too: "7 (a) b) S 3" gives parent 3. An unreadable
    // file gives 0, which ends the caller's walk.
    std::string::size_type close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// true when an ancestor of this process lives in another namespace of the
// kind: whoever started us made the namespace private.
bool namespaceDiffersFromAncestor(const char* kind) {
    std::string own = namespaceOf("self", kind);
    if (own.empty()) return false;
    for (pid_t pid = parentOf(getpid()); pid > 1; pid = parentOf(pid)) {
        std::string theirs = namespaceOf(std::to_string(pid).c_str(), kind);
        if (theirs.empty()) return false;
        if (theirs != own) return true;
    }
    return false;
}

}  // namespace

std::string whyNotSandboxed() {
    struct statfs home;
    if (statfs("/home", &home) != 0 || home.f_type != kTmpfsMagic) return "/home is not a tmpfs";
    for (const char* kind : {"mnt", "ipc"}) {
        if (!namespaceDiffersFromAncestor(kind)) {
            return std::string("the ") + kind + " namespace is not private";
        }
    }
    return "";
}

bool requireSandbox(const char* uses, const char* runThrough) {
    std::string why = whyNotSandboxed();
    if (why.empty()) return true;
    std::fprintf(stderr, "refusing to run: %s.\n%s; run through %s.\n", why.c_str(), uses,
                 runThrough);
    return false;
}

bool enterPrivateDevice(const char* uses, const char* runThrough) {
    if (!requireSandbox(uses, runThrough)) return false;
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
        std::perror("unshare (needs root, inside scripts/sandbox)");
        return false;
    }
    // Private propagation has to come first: under a shared mount the new tmpfs would also appear
    // on /home in the namespace just left.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/home", "tmpfs", 0, "mode=0755") != 0) {
        std::perror("mount of the private /home");
        return false;
    }
    return true;
}

}  // namespace privatedevice
