#include "ipc/Semaphore.h"

#include <cerrno>
#include <string>

#include "DeviceConstants.h"
#include "log/DebugLog.h"

namespace {

// semctl is variadic: the fourth argument must be a real union, or targets
// that pass unions differently from ints (32-bit PowerPC among them) read
// garbage for SETVAL.
union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

int performOperation(int semId, struct sembuf& operation) {
    int result;
    // A stop and continue of the process interrupts a waiting semop; the
    // caller wants the lock, not a spurious failure.
    do {
        result = semop(semId, &operation, 1);
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

int Semaphore::SemaphoreInit(key_t semaphoreKey) {
    key = semaphoreKey;

    semId = semget(key, 1, IPC_CREAT | IPC_EXCL | kSemaphoreMode);
    if (semId >= 0) {
        union semun argument;
        argument.val = 1;
        return semctl(semId, 0, SETVAL, argument);
    }

    semId = semget(key, 1, IPC_CREAT | kSemaphoreMode);
    if (semId == -1) {
        writeDebugLog(kDebugLogPath, "ERROR Semaphore::%s() get the semId[%d] Error!\n",
                      "SemaphoreInit", semId);
        return -1;
    }
    return 1;
}

int Semaphore::openExisting(key_t semaphoreKey) {
    key = semaphoreKey;
    semId = semget(key, 1, 0);
    return semId == -1 ? -1 : 1;
}

int Semaphore::lock() {
    if (semId < 0) return -1;
    return performOperation(semId, lockOp);
}

int Semaphore::unlock() {
    if (semId < 0) return -1;
    return performOperation(semId, unlockOp);
}
