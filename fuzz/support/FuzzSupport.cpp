#include "FuzzSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "SandboxCheck.h"

namespace fuzzsupport {

namespace {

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
    std::string why = testsupport::whyNotSandboxed();
    if (!why.empty()) {
        std::fprintf(stderr,
                     "refusing to run: %s. This target writes the device's log under /home; "
                     "run it through scripts/fuzz or scripts/sandbox.\n",
                     why.c_str());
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
