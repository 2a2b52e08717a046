// SemaphoreLock gives back only a lock it took. The kernel offers no way to
// make a lock fail while the unlock still succeeds, so this program brings
// its own semop: while refuseLocks is set it refuses every P operation, as a
// semop that failed for any reason would.
#include <gtest/gtest.h>
#include <sys/sem.h>

#include <cerrno>
#include <string>

#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "ExportRequest.h"
#include "ipc/DeviceSegment.h"
#include "ipc/Semaphore.h"
#include "ipc/SemaphoreLock.h"

namespace {
bool refuseLocks = false;
}  // namespace

extern "C" int semop(int semId, struct sembuf* operations, size_t count) noexcept {
    for (size_t i = 0; i < count; ++i) {
        if (refuseLocks && operations[i].sem_op < 0) {
            errno = ENOMEM;
            return -1;
        }
    }
    return semtimedop(semId, operations, count, nullptr);
}

namespace {

using testsupport::semaphoreState;

class SemaphoreLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::resetDeviceState();
        ASSERT_EQ(semaphore.SemaphoreInit(kSystemInfoSemaphoreKey), 0);
    }
    void TearDown() override { refuseLocks = false; }
    Semaphore semaphore;
};

TEST_F(SemaphoreLockTest, HoldsTheLockForItsScope) {
    {
        SemaphoreLock lock(&semaphore);
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(semaphoreState(kSystemInfoSemaphoreKey).value, 0);
    }
    EXPECT_EQ(semaphoreState(kSystemInfoSemaphoreKey).value, 1);
    SemaphoreLock none(nullptr);
    EXPECT_FALSE(none.held());
}

// An unlock after a failed lock would raise the value to 2 for good, and two
// processes could then hold the lock at once.
TEST_F(SemaphoreLockTest, FailedLockIsNotGivenBack) {
    refuseLocks = true;
    {
        SemaphoreLock lock(&semaphore);
        EXPECT_FALSE(lock.held());
    }
    EXPECT_EQ(semaphoreState(kSystemInfoSemaphoreKey).value, 1);
}

// The request's steps go on without a lock they cannot have, and leave both
// locks as they found them.
TEST_F(SemaphoreLockTest, RequestStepsGiveBackNoLockTheyDidNotTake) {
    DeviceSegment deviceSegment;
    ASSERT_GE(deviceSegment.id(), 0);
    testsupport::writeFile(kSystemInfoPath,
                           "<sysInfo><outputDescFile>/home/report.dat</outputDescFile></sysInfo>");

    refuseLocks = true;
    deviceSegment.clearFlag(3);
    std::string path;
    EXPECT_EQ(getOutputDescFileName(path), 1);
    EXPECT_EQ(path, "/home/report.dat");
    EXPECT_EQ(setOutputDescFileName(""), 1);
    refuseLocks = false;

    EXPECT_EQ(semaphoreState(kDeviceSemaphoreKey).value, 1);
    EXPECT_EQ(semaphoreState(kSystemInfoSemaphoreKey).value, 1);
}

}  // namespace
