// main() of every test program that uses the device's fixed paths or keys.
#include <gtest/gtest.h>

#include <cstdio>

#include "DeviceSandbox.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string why = testsupport::whyNotSandboxed();
    if (!why.empty()) {
        std::fprintf(stderr,
                     "refusing to run: %s.\nThese tests use /home and fixed System V keys; "
                     "run them through scripts/test.\n",
                     why.c_str());
        return 2;
    }
    if (!testsupport::enterPrivateDevice()) return 2;
    return RUN_ALL_TESTS();
}
