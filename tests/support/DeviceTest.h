// The GoogleTest fixtures of the tests that use the device's files and keys.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DeviceFixtures.h"
#include "DeviceSandbox.h"

namespace testsupport {

// Each test starts on an empty /home without the device's System V objects.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { resetDeviceState(); }
};

// ... and with the folder the export files are published in.
class ExportsTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        mkdir(kExportsDirectory, 0755);
    }
};

}  // namespace testsupport
