/*
 * Stops the process on a broken property, reads files whole, and hands out one private directory
 * per process. The string directory doubles as the record that this directory exists: it stays
 * empty until privateDeviceDirectory succeeds, and later calls return it unchanged.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "PrivateDevice.h"

namespace fuzzsupport {

namespace {

std::string directory;

void removeDirectory() {
    std::error_code ignored;
    if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
}

}  // namespace

void expect(bool holds, const char* what, const char* file, int line) {
    if (holds) return;
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string& privateDeviceDirectory() {
    if (!directory.empty()) return directory;
    if (!privatedevice::requireSandbox("This target writes the device's log under /home",
                                       "scripts/fuzz or scripts/sandbox")) {
        std::abort();
    }
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/home/fuzz.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    directory = pattern;
    // Registered after directory was constructed, so the handler runs before that string is
    // destroyed.
    std::atexit(removeDirectory);
    return directory;
}

}  // namespace fuzzsupport
