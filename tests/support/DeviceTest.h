// The GoogleTest fixtures of the tests that use the device's files and keys.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "DeviceFixtures.h"
#include "DeviceSandbox.h"
#include "Process.h"

namespace testsupport {

// Each test starts on an empty /home without the device's System V objects.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { resetDeviceState(); }
};

// ... and with the folder the export files are published in.
class ExportsTest : public DeviceTest {
protected:
    void SetUp() override { startAfresh(); }

    // The state each test starts in, again for each case of a table.
    void startAfresh() {
        DeviceTest::SetUp();
        mkdir(kExportsDirectory, 0755);
    }
};

// A request a signal ended before its first byte: it ended as the signal's
// default action ends it, sent and logged nothing, and left the export file
// at path published with its bytes for the next request.
inline void expectEndedBySignalKeepingTheExport(const ProcessResult& result, int signal,
                                                const std::string& path, const std::string& bytes) {
    EXPECT_EQ(result.exitStatus, 128 + signal);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(readFile(path) == bytes);
    EXPECT_EQ(publishedText(), path);
    EXPECT_TRUE(logMessages().empty());
}

}  // namespace testsupport
