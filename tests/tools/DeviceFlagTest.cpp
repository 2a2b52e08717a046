// device-flag run as a process: it must show and set the very byte that
// export.cgi clears.
#include <gtest/gtest.h>
#include <sys/shm.h>

#include "DeviceConstants.h"
#include "DeviceFixtures.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "Process.h"

using namespace testsupport;

namespace {

const std::string kDeviceFlag = DEVICE_FLAG_PATH;

class DeviceFlagTest : public DeviceTest {};

TEST_F(DeviceFlagTest, SetsAndShowsTheFlagByteOfTheDevice) {
    auto set = run(kDeviceFlag, {"12", "1"});
    EXPECT_EQ(set.exitStatus, 0);
    EXPECT_EQ(set.output, "1\n");
    std::string expected(kDeviceSegmentSize, '\0');
    expected[kDeviceFlagOffset + 12] = 1;
    EXPECT_EQ(deviceSegmentBytes(), expected);

    auto last = run(kDeviceFlag, {"34", "255"});
    EXPECT_EQ(last.output, "255\n");
    expected[kDeviceSegmentSize - 1] = static_cast<char>(255);
    EXPECT_EQ(deviceSegmentBytes(), expected);

    auto shown = run(kDeviceFlag, {"12"});
    EXPECT_EQ(shown.exitStatus, 0);
    EXPECT_EQ(shown.output, "1\n");
    EXPECT_EQ(run(kDeviceFlag, {"0"}).output, "0\n");
}

TEST_F(DeviceFlagTest, ShowingNeedsAnExistingSegment) {
    auto result = run(kDeviceFlag, {"3"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find("device-flag: no shared device segment"), std::string::npos);
    EXPECT_EQ(deviceSegmentBytes(), "");
}

// A read run by another user than the device's processes (root here) must
// not create the segment's lock: mode 0600 would shut the device out.
TEST_F(DeviceFlagTest, ReadingNeverCreatesTheLock) {
    ASSERT_GE(shmget(kDeviceSegmentKey, kDeviceSegmentSize, IPC_CREAT | kDeviceSegmentMode), 0);
    auto result = run(kDeviceFlag, {"3"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "0\n");
    EXPECT_FALSE(semaphoreState(kDeviceSemaphoreKey).exists);

    // Setting creates it, and later reads take it.
    EXPECT_EQ(run(kDeviceFlag, {"3", "7"}).exitStatus, 0);
    EXPECT_EQ(semaphoreState(kDeviceSemaphoreKey).mode, 0600);
    EXPECT_EQ(run(kDeviceFlag, {"3"}).output, "7\n");
    EXPECT_EQ(semaphoreState(kDeviceSemaphoreKey).value, 1);
}

TEST_F(DeviceFlagTest, RefusesBadArguments) {
    static const std::vector<std::string> rows[] = {
        {}, {"35"}, {"-1"}, {"x"}, {"1x"}, {""}, {"1", "256"}, {"1", "+1"}, {"1", "2", "3"},
    };
    for (const auto& arguments : rows) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        auto result = run(kDeviceFlag, arguments);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.errors.find("usage: device-flag DEVICE [VALUE]"), std::string::npos);
        EXPECT_NE(result.errors.find("Run it as the user of the device's processes"),
                  std::string::npos);
        EXPECT_EQ(deviceSegmentBytes(), "");
    }
}

}  // namespace
