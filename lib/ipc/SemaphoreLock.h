// Holds the lock of a Semaphore for one scope. Only a lock that was really
// taken is given back: an unlock without its lock would raise the value to 2
// for good (SEM_UNDO undoes only the process's own operations), and from then
// on two processes could hold the lock at once.
#pragma once

#include "ipc/Semaphore.h"

class SemaphoreLock {
public:
    // Locks semaphore; a null semaphore is never locked.
    explicit SemaphoreLock(Semaphore* semaphore)
        : semaphore(semaphore), taken(semaphore != nullptr && semaphore->lock() == 0) {}
    ~SemaphoreLock() {
        if (taken) semaphore->unlock();
    }
    SemaphoreLock(const SemaphoreLock&) = delete;
    SemaphoreLock& operator=(const SemaphoreLock&) = delete;

    // Whether the lock is held. Callers that must not go on without it check.
    bool held() const { return taken; }

private:
    Semaphore* semaphore;
    bool taken;
};
