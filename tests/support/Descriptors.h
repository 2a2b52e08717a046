// The descriptors a process holds, as the kernel shows them under /proc: what
// each names and whether a program the process starts would inherit it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct OpenDescriptor {
    int fd = -1;
    std::string target;  // a path, or "socket:[INODE]", "pipe:[INODE]", ...
    bool closeOnExec = false;
};

// What descriptor fd of the process pid (0: this one) names; "" when it is closed.
std::string targetOf(int fd, pid_t pid = 0);

// Every descriptor of the process pid (0: this one, without the descriptor
// that lists them).
std::vector<OpenDescriptor> openDescriptors(pid_t pid = 0);

// The descriptors of pid whose target starts with prefix and that exec hands
// on, each as "FD -> TARGET": what must stay empty.
std::vector<std::string> inheritedDescriptors(const std::string& prefix, pid_t pid = 0);

}  // namespace testsupport
