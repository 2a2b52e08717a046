// device-flag run as a process: it must show and set the very byte that
// export.cgi clears.
#include <gtest/gtest.h>
#include <sys/shm.h>

#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "ToolRun.h"

using tooltest::runTool;

namespace {

const std::string kDeviceFlag = DEVICE_FLAG_PATH;

class DeviceFlagTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::resetDeviceState(); }
};

// The whole segment, read directly.
std::string segmentBytes() {
    int id = shmget(kDeviceSegmentKey, 0, 0);
    if (id < 0) return "(no segment)";
    void* address = shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void*>(-1)) return "(not attached)";
    std::string bytes(static_cast<const char*>(address), kDeviceSegmentSize);
    shmdt(address);
    return bytes;
}

TEST_F(DeviceFlagTest, SetsAndShowsTheFlagByteOfTheDevice) {
    auto set = runTool(kDeviceFlag, {"12", "1"});
    EXPECT_EQ(set.exitStatus, 0);
    EXPECT_EQ(set.output, "1\n");
    std::string expected(kDeviceSegmentSize, '\0');
    expected[kDeviceFlagOffset + 12] = 1;
    EXPECT_EQ(segmentBytes(), expected);

    auto last = runTool(kDeviceFlag, {"34", "255"});
    EXPECT_EQ(last.output, "255\n");
    expected[kDeviceSegmentSize - 1] = static_cast<char>(255);
    EXPECT_EQ(segmentBytes(), expected);

    auto shown = runTool(kDeviceFlag, {"12"});
    EXPECT_EQ(shown.exitStatus, 0);
    EXPECT_EQ(shown.output, "1\n");
    EXPECT_EQ(runTool(kDeviceFlag, {"0"}).output, "0\n");
}

TEST_F(DeviceFlagTest, ShowingNeedsAnExistingSegment) {
    auto result = runTool(kDeviceFlag, {"3"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find("device-flag: no shared device segment"), std::string::npos);
    EXPECT_EQ(segmentBytes(), "(no segment)");
}

// A read run by another user than the device's processes (root here) must
// not create the segment's lock: mode 0600 would shut the device out.
TEST_F(DeviceFlagTest, ReadingNeverCreatesTheLock) {
    ASSERT_GE(shmget(kDeviceSegmentKey, kDeviceSegmentSize, IPC_CREAT | kDeviceSegmentMode), 0);
    auto result = runTool(kDeviceFlag, {"3"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "0\n");
    EXPECT_FALSE(testsupport::semaphoreState(kDeviceSemaphoreKey).exists);

    // Setting creates it, and later reads take it.
    EXPECT_EQ(runTool(kDeviceFlag, {"3", "7"}).exitStatus, 0);
    EXPECT_EQ(testsupport::semaphoreState(kDeviceSemaphoreKey).mode, 0600);
    EXPECT_EQ(runTool(kDeviceFlag, {"3"}).output, "7\n");
    EXPECT_EQ(testsupport::semaphoreState(kDeviceSemaphoreKey).value, 1);
}

TEST_F(DeviceFlagTest, RefusesBadArguments) {
    static const std::vector<std::string> rows[] = {
        {}, {"35"}, {"-1"}, {"x"}, {"1x"}, {""}, {"1", "256"}, {"1", "+1"}, {"1", "2", "3"},
    };
    for (const auto& arguments : rows) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        auto result = runTool(kDeviceFlag, arguments);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.errors.find("usage: device-flag DEVICE [VALUE]"), std::string::npos);
        EXPECT_NE(result.errors.find("Run it as the user of the device's processes"),
                  std::string::npos);
        EXPECT_EQ(segmentBytes(), "(no segment)");
    }
}

}  // namespace
