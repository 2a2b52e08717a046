/*
 * Checks Semaphore against the kernel semaphore of one key, whose value is 1 while the lock is
 * free and 0 while it is held. Child processes act as the other contender: a child signals
 * progress with ready(), the parent waits for that with a time limit, and the exit code from
 * wait() tells which step went wrong. Between these steps the parent reads the kernel's value, so
 * the tests do not rely on return codes alone.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "ChildProcess.h"
#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "ipc/Semaphore.h"

using namespace testsupport;

namespace {

constexpr key_t kKey = kSystemInfoSemaphoreKey;

// In a child: takes the lock of kKey and tells the parent so. false when the
// lock failed.
bool lockAndTell(Semaphore& semaphore, ChildProcess& self) {
    // Not checked here: 0 (created) and 1 (opened) are both usable, and after a failed init lock()
    // returns -1.
    semaphore.SemaphoreInit(kKey);
    if (semaphore.lock() != 0) return false;
    self.ready();
    return true;
}

class SemaphoreTest : public DeviceTest {};

TEST_F(SemaphoreTest, FirstInitCreatesWithValueOneForOwnerOnly) {
    Semaphore semaphore;
    EXPECT_EQ(semaphore.SemaphoreInit(kKey), 0);
    EXPECT_EQ(semaphoreState(kKey), kFreeDeviceLock);
}

TEST_F(SemaphoreTest, LaterInitOpensAndKeepsHeldLock) {
    Semaphore holder;
    holder.SemaphoreInit(kKey);
    ASSERT_EQ(holder.lock(), 0);
    Semaphore other;
    // 1 means opened, not created. Setting the value to 1 again here would free the lock that
    // holder still has.
    EXPECT_EQ(other.SemaphoreInit(kKey), 1);
    EXPECT_EQ(semaphoreState(kKey).value, 0);
    ChildProcess child([](ChildProcess&) {
        Semaphore inChild;
        return inChild.SemaphoreInit(kKey);
    });
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(semaphoreState(kKey).value, 0);
    EXPECT_EQ(holder.unlock(), 0);
    EXPECT_EQ(semaphoreState(kKey).value, 1);
}

TEST_F(SemaphoreTest, LockWaitsUntilOtherProcessUnlocks) {
    Semaphore holder;
    holder.SemaphoreInit(kKey);
    ASSERT_EQ(holder.lock(), 0);
    ChildProcess waiter([](ChildProcess& self) {
        Semaphore semaphore;
        if (!lockAndTell(semaphore, self)) return 1;
        return semaphore.unlock() == 0 ? 0 : 2;
    });
    // No signal within 300 ms shows that the child is blocked in lock().
    EXPECT_FALSE(waiter.waitReady(300));
    ASSERT_EQ(holder.unlock(), 0);
    EXPECT_TRUE(waiter.waitReady(20000));
    EXPECT_EQ(waiter.wait(), 0);
}

TEST_F(SemaphoreTest, KilledHolderReleasesLock) {
    ChildProcess holder([](ChildProcess& self) {
        Semaphore semaphore;
        if (!lockAndTell(semaphore, self)) return 1;
        for (;;) pause();
    });
    ASSERT_TRUE(holder.waitReady(20000));
    EXPECT_EQ(semaphoreState(kKey).value, 0);
    holder.kill(SIGKILL);
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    // SIGKILL lets no code of the child run, so the kernel itself has to undo the lock.
    EXPECT_EQ(semaphoreState(kKey).value, 1);
    Semaphore next;
    next.SemaphoreInit(kKey);
    EXPECT_EQ(next.lock(), 0);
    EXPECT_EQ(next.unlock(), 0);
}

TEST_F(SemaphoreTest, UnusableSemaphoreFailsAtOnceAndIsLogged) {
    Semaphore owner;
    owner.SemaphoreInit(kKey);
    ASSERT_EQ(owner.lock(), 0);  // a lock call that tried the semaphore would block
    writeFile(kDebugLogPath, "");
    chmod(kDebugLogPath, 0666);
    ChildProcess stranger([](ChildProcess&) {
        if (!becomeNobody()) return 10;
        Semaphore semaphore;
        int init = semaphore.SemaphoreInit(kKey);
        // Each wrong result sets its own bit: exit code 5 would mean that init and unlock did not
        // return -1.
        return (init == -1 ? 0 : 1) | (semaphore.lock() == -1 ? 0 : 2) |
               (semaphore.unlock() == -1 ? 0 : 4);
    });
    EXPECT_EQ(stranger.wait(), 0);
    EXPECT_EQ(logMessages(), std::vector<std::string>{
                                 "ERROR Semaphore::SemaphoreInit() get the semId[-1] Error!"});
    EXPECT_EQ(semaphoreState(kKey).value, 0);
}

TEST_F(SemaphoreTest, DestroyingObjectLeavesSemaphore) {
    {
        Semaphore semaphore;
        semaphore.SemaphoreInit(kKey);
        semaphore.lock();
        semaphore.unlock();
    }
    EXPECT_EQ(semaphoreState(kKey), kFreeDeviceLock);
}

}  // namespace
