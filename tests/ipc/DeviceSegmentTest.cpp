#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "ChildProcess.h"
#include "DeviceConstants.h"
#include "DeviceFixtures.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "ipc/DeviceSegment.h"

namespace {

// Runs clear in a child while this process holds the segment's lock: true
// when the child finished without waiting for the lock.
bool clearsWithoutLocking(const std::function<void()>& clear) {
    Semaphore holder;
    holder.SemaphoreInit(kDeviceSemaphoreKey);
    holder.lock();
    testsupport::ChildProcess child([&clear](testsupport::ChildProcess& self) {
        clear();
        self.ready();
        return 0;
    });
    bool finished = child.waitReady(5000);
    holder.unlock();
    child.wait();
    return finished;
}

using DeviceSegmentTest = testsupport::DeviceTest;

TEST_F(DeviceSegmentTest, CreatedZeroFilledForEverybodyWithItsLock) {
    DeviceSegment segment;
    ASSERT_GE(segment.id(), 0);
    struct shmid_ds info;
    ASSERT_EQ(shmctl(segment.id(), IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_segsz, kDeviceSegmentSize);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0666u);
    EXPECT_EQ(testsupport::deviceSegmentBytes(), std::string(kDeviceSegmentSize, '\0'));
    EXPECT_EQ(testsupport::semaphoreState(kDeviceSemaphoreKey), testsupport::kFreeDeviceLock);
}

TEST_F(DeviceSegmentTest, ExistingSegmentOpensUnchanged) {
    int id = shmget(kDeviceSegmentKey, kDeviceSegmentSize, IPC_CREAT | 0640);
    ASSERT_TRUE(testsupport::setDeviceSegment(std::string(kDeviceSegmentSize, 'x')));
    EXPECT_EQ(DeviceSegment().id(), id);
    struct shmid_ds info;
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0640u);
    EXPECT_EQ(testsupport::deviceSegmentBytes(), std::string(kDeviceSegmentSize, 'x'));
}

TEST_F(DeviceSegmentTest, ClearsOnlyTheDevicesFlagByte) {
    DeviceSegment segment;
    ASSERT_GE(segment.id(), 0);
    for (unsigned device : {0u, 12u, 34u}) {
        SCOPED_TRACE(device);
        ASSERT_TRUE(testsupport::setDeviceSegment(std::string(kDeviceSegmentSize, '\xFF')));
        segment.clearFlag(static_cast<unsigned char>(device));
        std::string expected(kDeviceSegmentSize, '\xFF');
        expected[kDeviceFlagOffset + device] = '\0';
        EXPECT_EQ(testsupport::deviceSegmentBytes(), expected);
        EXPECT_EQ(testsupport::semaphoreState(kDeviceSemaphoreKey).value, 1);
    }
    segment.clearFlag(12);  // already clear: stays clear
    EXPECT_EQ(testsupport::deviceSegmentBytes()[kDeviceFlagOffset + 12], '\0');
}

// The contract's function opens the segment and its lock for the call.
TEST_F(DeviceSegmentTest, ClearDeviceFlagOpensTheSegmentItself) {
    ASSERT_TRUE(testsupport::setDeviceSegment(std::string(kDeviceSegmentSize, '\xFF')));
    clearDeviceFlag(7);
    std::string expected(kDeviceSegmentSize, '\xFF');
    expected[kDeviceFlagOffset + 7] = '\0';
    EXPECT_EQ(testsupport::deviceSegmentBytes(), expected);
    EXPECT_EQ(testsupport::semaphoreState(kDeviceSemaphoreKey), testsupport::kFreeDeviceLock);
}

TEST_F(DeviceSegmentTest, DeviceBeyondSegmentIsLoggedAndNothingWritten) {
    DeviceSegment segment;
    ASSERT_GE(segment.id(), 0);
    ASSERT_TRUE(testsupport::setDeviceSegment(std::string(kDeviceSegmentSize, '\xFF')));
    EXPECT_TRUE(clearsWithoutLocking([&segment] { segment.clearFlag(35); }));
    EXPECT_TRUE(clearsWithoutLocking([] { clearDeviceFlag(255); }));
    EXPECT_EQ(testsupport::deviceSegmentBytes(), std::string(kDeviceSegmentSize, '\xFF'));
    EXPECT_EQ(
        testsupport::logMessages(),
        (std::vector<std::string>{"@Ombrix::clearDeviceFlag() device[35] is out of range!",
                                  "@Ombrix::clearDeviceFlag() device[255] is out of range!"}));
}

// An existing segment smaller than 362 bytes cannot be opened: the object
// has no segment and takes no lock.
TEST_F(DeviceSegmentTest, WithoutSegmentNoLockIsTaken) {
    ASSERT_GE(shmget(kDeviceSegmentKey, 100, IPC_CREAT | 0666), 0);
    DeviceSegment segment;
    EXPECT_EQ(segment.id(), -1);
    EXPECT_TRUE(clearsWithoutLocking([&segment] { segment.clearFlag(3); }));
    unsigned char value = 0;
    EXPECT_EQ(segment.readFlag(3, value), DeviceSegment::FlagAccess::noSegment);
}

// A tool opens the segment first: where it cannot be opened no lock is
// created, and where it can, the segment is created when missing and then its
// lock. A lock that cannot be created is said so, with errno.
TEST_F(DeviceSegmentTest, SegmentFirstCreatesNoLockForAnUnusableSegment) {
    ASSERT_GE(shmget(kDeviceSegmentKey, 100, IPC_CREAT | 0666), 0);
    {
        DeviceSegment segment(DeviceSegment::Opening::segmentFirst);
        EXPECT_EQ(segment.id(), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_FALSE(testsupport::semaphoreState(kDeviceSemaphoreKey).exists);

    testsupport::resetDeviceState();
    {
        DeviceSegment segment(DeviceSegment::Opening::segmentFirst);
        EXPECT_GE(segment.id(), 0);
        EXPECT_EQ(segment.setFlag(7, 1), DeviceSegment::FlagAccess::done);
    }
    EXPECT_EQ(testsupport::semaphoreState(kDeviceSemaphoreKey), testsupport::kFreeDeviceLock);

    // The lock belongs to root (mode 0600): the user nobody cannot open it for use.
    testsupport::ChildProcess child([](testsupport::ChildProcess&) {
        if (!testsupport::becomeNobody()) return 10;
        DeviceSegment segment(DeviceSegment::Opening::segmentFirst);
        unsigned char value = 0;
        if (segment.readFlag(7, value) != DeviceSegment::FlagAccess::noSemaphore) return 11;
        return errno == EACCES ? 0 : 12;
    });
    EXPECT_EQ(child.wait(), 0);
}

// Reading and setting, as device-flag does: strictly under the lock, and
// an existing-only opening creates nothing.
TEST_F(DeviceSegmentTest, ReadsAndSetsUnderTheLockOnly) {
    {
        DeviceSegment reader(DeviceSegment::Opening::existingOnly);
        EXPECT_EQ(reader.id(), -1);
    }
    EXPECT_EQ(testsupport::deviceSegmentBytes(), "");
    EXPECT_FALSE(testsupport::semaphoreState(kDeviceSemaphoreKey).exists);

    DeviceSegment writer;
    EXPECT_EQ(writer.setFlag(34, 0xA5), DeviceSegment::FlagAccess::done);
    EXPECT_EQ(writer.setFlag(35, 1), DeviceSegment::FlagAccess::outOfRange);
    DeviceSegment reader(DeviceSegment::Opening::existingOnly);
    unsigned char value = 0;
    EXPECT_EQ(reader.readFlag(34, value), DeviceSegment::FlagAccess::done);
    EXPECT_EQ(value, 0xA5);

    // Held by another process: a lock that cannot be had is an error here.
    writer.lock().lock();
    testsupport::ChildProcess child([](testsupport::ChildProcess&) {
        DeviceSegment segment(DeviceSegment::Opening::existingOnly);
        // SIGALRM interrupts the wait; semop is retried on EINTR, so the
        // child is killed by the alarm when it waits for the lock.
        alarm(1);
        unsigned char flag = 0;
        return segment.readFlag(34, flag) == DeviceSegment::FlagAccess::done ? 0 : 1;
    });
    EXPECT_EQ(child.wait(), 128 + SIGALRM);
    writer.lock().unlock();
}

}  // namespace
