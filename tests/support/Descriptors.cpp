/*
 * Reads a process's descriptors from /proc: the links in fd give the targets, the files in fdinfo
 * the flags. openDescriptors joins the two for each entry, and inheritedDescriptors filters that
 * list by target prefix and missing close-on-exec flag. The process may open and close descriptors
 * meanwhile, so the result is no atomic snapshot.
 */
#include "Descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "util/LibcHandles.h"

namespace testsupport {

namespace {

// fdinfo's "flags:" line, in octal, carries O_CLOEXEC for a descriptor that
// is closed on exec.
bool closedOnExec(const std::string& process, const std::string& fd) {
    std::ifstream info("/proc/" + process + "/fdinfo/" + fd);
    std::string field;
    while (info >> field) {
        if (field != "flags:") continue;
        std::string flags;
        info >> flags;
        // Base 8 matters: "02000002" holds O_CLOEXEC, which is 02000000 on x86 Linux, but read as
        // decimal it would give other bits.
        return (std::strtoul(flags.c_str(), nullptr, 8) & O_CLOEXEC) != 0;
    }
    // An unreadable fdinfo counts as not closed on exec, so the descriptor is listed as inherited
    // rather than dropped.
    return false;
}

std::string processName(pid_t pid) { return pid == 0 ? "self" : std::to_string(pid); }

}  // namespace

std::string targetOf(int fd, pid_t pid) {
    char target[4096];
    const std::string link = "/proc/" + processName(pid) + "/fd/" + std::to_string(fd);
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

std::vector<OpenDescriptor> openDescriptors(pid_t pid) {
    const std::string process = processName(pid);
    std::vector<OpenDescriptor> found;
    DirectoryStream directory(opendir(("/proc/" + process + "/fd").c_str()));
    if (!directory) return found;
    // opendir itself opens a descriptor, which shows up only when this process lists itself; -1
    // matches no entry of another process.
    const int own = pid == 0 ? dirfd(directory.get()) : -1;
    while (dirent* entry = readdir(directory.get())) {
        const std::string name = entry->d_name;
        const int fd = std::atoi(name.c_str());
        // The dot entries are matched by name because atoi turns them into 0, a real descriptor
        // number.
        if (name == "." || name == ".." || fd == own) continue;
        std::string target = targetOf(fd, pid);
        if (target.empty()) continue;  // closed meanwhile
        found.push_back({fd, target, closedOnExec(process, name)});
    }
    return found;
}

std::vector<std::string> inheritedDescriptors(const std::string& prefix, pid_t pid) {
    std::vector<std::string> inherited;
    for (const OpenDescriptor& descriptor : openDescriptors(pid)) {
        if (descriptor.target.compare(0, prefix.size(), prefix) == 0 && !descriptor.closeOnExec) {
            inherited.push_back(std::to_string(descriptor.fd) + " -> " + descriptor.target);
        }
    }
    return inherited;
}

}  // namespace testsupport
