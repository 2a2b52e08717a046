// run-sandboxed COMMAND [ARGUMENT...]: runs one end-to-end test in a device
// of its own (a fresh tmpfs on /home, private System V keys), so that two
// such tests can run at the same time. It refuses outside the sandbox of
// scripts/sandbox: these tests start web servers that run export.cgi as root
// against /home. PRIVATE_DEVICE=1 tells the test that it was started here.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "PrivateDevice.h"

int main(int argc, char** argv) {
    if (argc > 1 &&
        privatedevice::enterPrivateDevice("The end-to-end tests run web servers against /home",
                                          "scripts/test or scripts/sandbox ctest")) {
        setenv("PRIVATE_DEVICE", "1", 1);
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        return 127;
    }
    if (argc < 2) std::fprintf(stderr, "usage: run-sandboxed COMMAND [ARGUMENT...]\n");
    return 2;
}
