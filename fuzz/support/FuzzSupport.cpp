#include "FuzzSupport.h"

#include <dirent.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace fuzzsupport {

namespace {

constexpr long kTmpfsMagic = 0x01021994;

std::string mountNamespaceOf(const char* process) {
    std::string link = std::string("/proc/") + process + "/ns/mnt";
    char target[256];
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length < 0) return "";
    return std::string(target, static_cast<std::size_t>(length));
}

pid_t parentOf(pid_t pid) {
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string::size_type close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// /home must be a private tmpfs, never the machine's own: some ancestor of
// this process (whoever set the sandbox up) lives in another mount namespace.
bool homeIsPrivate() {
    struct statfs home;
    if (statfs("/home", &home) != 0 || home.f_type != kTmpfsMagic) return false;
    std::string own = mountNamespaceOf("self");
    if (own.empty()) return false;
    for (pid_t pid = parentOf(getpid()); pid > 1; pid = parentOf(pid)) {
        std::string theirs = mountNamespaceOf(std::to_string(pid).c_str());
        if (theirs.empty()) return false;
        if (theirs != own) return true;
    }
    return false;
}

std::string directory;

void removeDirectory() {
    if (directory.empty()) return;
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(directory + "/" + name);
        }
        closedir(dir);
    }
    for (const std::string& name : names) unlink(name.c_str());
    rmdir(directory.c_str());
}

}  // namespace

void expect(bool holds, const char* what, const char* file, int line) {
    if (holds) return;
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

const std::string& privateDeviceDirectory() {
    if (!directory.empty()) return directory;
    if (!homeIsPrivate()) {
        std::fprintf(stderr,
                     "refusing to run: /home is not a private tmpfs. This target writes the "
                     "device's log under /home; run it through scripts/fuzz or scripts/sandbox.\n");
        std::abort();
    }
    char pattern[] = "/home/fuzz.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    directory = pattern;
    std::atexit(removeDirectory);
    return directory;
}

}  // namespace fuzzsupport
