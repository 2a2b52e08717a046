// device-flag run as a process: it must show and set the very byte that
// export.cgi clears.
#include <gtest/gtest.h>
#include <sys/shm.h>

#include <functional>
#include <string>
#include <vector>

#include "DeviceConstants.h"
#include "DeviceFixtures.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "Process.h"
#include "ipc/Semaphore.h"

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
    EXPECT_EQ(result.errors,
              "device-flag: cannot open the shared device segment (key 0x40004B): there is "
              "none\n");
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

// A segment or a lock that cannot be used: device-flag says which, and
// leaves no lock of its own user behind (a root-owned lock, mode 0600, would
// shut the device's processes out of the segment).
TEST_F(DeviceFlagTest, FailsSayingWhatFailedAndCreatesNoLock) {
    const auto smallSegment = [] { return shmget(kDeviceSegmentKey, 100, IPC_CREAT | 0666) >= 0; };
    // The segment for everybody, its lock for root only; device-flag runs as nobody.
    const auto lockOfAnotherUser = [] {
        Semaphore lock;
        return shmget(kDeviceSegmentKey, kDeviceSegmentSize, IPC_CREAT | kDeviceSegmentMode) >= 0 &&
               lock.SemaphoreInit(kDeviceSemaphoreKey) == 0;
    };
    const std::string smaller =
        "device-flag: cannot open the shared device segment (key 0x40004B): the segment of the "
        "key is smaller than 362 bytes\n";
    struct Case {
        const char* what;
        std::function<bool()> setUp;
        std::vector<std::string> arguments;
        std::string errors;
        SemaphoreState lock;
    };
    const Case cases[] = {
        {"set, segment smaller than 362 bytes", smallSegment, {"3", "7"}, smaller, {}},
        {"show, segment smaller than 362 bytes", smallSegment, {"3"}, smaller, {}},
        {"set, lock of another user",
         lockOfAnotherUser,
         {"3", "7"},
         "device-flag: cannot create or open the lock of the device segment (semaphore 0x40004C): "
         "Permission denied; run as the user of the device's processes\n",
         kFreeDeviceLock},
        {"show, lock of another user",
         lockOfAnotherUser,
         {"3"},
         "device-flag: cannot take the lock of the device segment (semaphore 0x40004C): "
         "Permission denied; run as the user of the device's processes\n",
         kFreeDeviceLock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetDeviceState();
        ASSERT_TRUE(c.setUp());
        const std::string segment = deviceSegmentBytes();
        Command command;
        command.program = kDeviceFlag;
        command.arguments = c.arguments;
        command.asNobody = c.lock.exists;
        auto result = run(command);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(semaphoreState(kDeviceSemaphoreKey), c.lock);
        EXPECT_EQ(deviceSegmentBytes(), segment);
    }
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
