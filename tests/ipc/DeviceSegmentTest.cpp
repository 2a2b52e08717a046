#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <string>

#include "ChildProcess.h"
#include "DeviceConstants.h"
#include "DeviceFixtures.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "ipc/DeviceSegment.h"

namespace {

// Runs clearDeviceFlag in a child while this process holds the segment's
// lock: true when the child finished without waiting for the lock.
bool clearsWithoutLocking(unsigned char device) {
    Semaphore holder;
    holder.SemaphoreInit(kDeviceSemaphoreKey);
    holder.lock();
    testsupport::ChildProcess child([device](testsupport::ChildProcess& self) {
        clearDeviceFlag(device);
        self.ready();
        return 0;
    });
    bool finished = child.waitReady(5000);
    holder.unlock();
    child.wait();
    return finished;
}

class DeviceSegment : public testsupport::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        deviceSemaphore = &lock;
        lock.SemaphoreInit(kDeviceSemaphoreKey);
    }
    void TearDown() override { deviceSemaphore = nullptr; }
    Semaphore lock;
};

TEST_F(DeviceSegment, CreatedZeroFilledForEverybody) {
    int id = openDeviceSegment();
    ASSERT_GE(id, 0);
    EXPECT_EQ(deviceSegmentId, id);
    struct shmid_ds info;
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_segsz, kDeviceSegmentSize);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0666u);
    EXPECT_EQ(testsupport::deviceSegmentBytes(), std::string(kDeviceSegmentSize, '\0'));
}

TEST_F(DeviceSegment, ExistingSegmentOpensUnchanged) {
    int id = shmget(kDeviceSegmentKey, kDeviceSegmentSize, IPC_CREAT | 0640);
    ASSERT_TRUE(testsupport::setDeviceSegment(std::string(kDeviceSegmentSize, 'x')));
    EXPECT_EQ(openDeviceSegment(), id);
    struct shmid_ds info;
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0640u);
    EXPECT_EQ(testsupport::deviceSegmentBytes(), std::string(kDeviceSegmentSize, 'x'));
}

TEST_F(DeviceSegment, ClearsOnlyTheDevicesFlagByte) {
    ASSERT_GE(openDeviceSegment(), 0);
    for (unsigned device : {0u, 12u, 34u}) {
        SCOPED_TRACE(device);
        ASSERT_TRUE(testsupport::setDeviceSegment(std::string(kDeviceSegmentSize, '\xFF')));
        clearDeviceFlag(static_cast<unsigned char>(device));
        std::string expected(kDeviceSegmentSize, '\xFF');
        expected[kDeviceFlagOffset + device] = '\0';
        EXPECT_EQ(testsupport::deviceSegmentBytes(), expected);
        EXPECT_EQ(testsupport::semaphoreState(kDeviceSemaphoreKey).value, 1);
    }
    clearDeviceFlag(12);  // already clear: stays clear
    EXPECT_EQ(testsupport::deviceSegmentBytes()[kDeviceFlagOffset + 12], '\0');
}

TEST_F(DeviceSegment, DeviceBeyondSegmentIsLoggedAndNothingWritten) {
    ASSERT_GE(openDeviceSegment(), 0);
    ASSERT_TRUE(testsupport::setDeviceSegment(std::string(kDeviceSegmentSize, '\xFF')));
    for (unsigned device : {35u, 255u}) {
        EXPECT_TRUE(clearsWithoutLocking(static_cast<unsigned char>(device)));
    }
    EXPECT_EQ(testsupport::deviceSegmentBytes(), std::string(kDeviceSegmentSize, '\xFF'));
    EXPECT_EQ(
        testsupport::logMessages(),
        (std::vector<std::string>{"@Ombrix::clearDeviceFlag() device[35] is out of range!",
                                  "@Ombrix::clearDeviceFlag() device[255] is out of range!"}));
}

TEST_F(DeviceSegment, SmallerExistingSegmentCannotBeOpened) {
    ASSERT_GE(shmget(kDeviceSegmentKey, 100, IPC_CREAT | 0666), 0);
    EXPECT_EQ(openDeviceSegment(), -1);
    EXPECT_EQ(deviceSegmentId, -1);
}

TEST_F(DeviceSegment, WithoutSegmentNoLockIsTaken) {
    deviceSegmentId = -1;
    EXPECT_TRUE(clearsWithoutLocking(3));
}

}  // namespace
