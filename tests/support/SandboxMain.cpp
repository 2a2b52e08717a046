// main() of every test program that uses the device's fixed paths or keys.
#include <gtest/gtest.h>

#include "PrivateDevice.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool ready = privatedevice::enterPrivateDevice("These tests use /home and fixed System V keys",
                                                   "scripts/test or scripts/sandbox ctest");
    return ready ? RUN_ALL_TESTS() : 2;
}
