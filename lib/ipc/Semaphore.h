// A System V semaphore used as a lock between the device's processes. The
// first process to ask for a key creates it with the value 1; the semaphore
// outlives every process. Lock and unlock carry SEM_UNDO, so the kernel gives
// the lock back when its holder ends, however it ends.
// SemaphoreInit, lock, unlock and their 0/1/-1 results are the device's contract: keep them.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

class Semaphore {
public:
    Semaphore() = default;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // 0 when the semaphore was created (value set to 1), 1 when it already
    // existed, -1 when no semaphore could be had (logged).
    int SemaphoreInit(key_t key);
    // Binds to the semaphore of key only if it exists already, never creating
    // it: for readers that must not claim a key for their own user. 1, or -1
    // (errno says why: ENOENT when there is none), not logged.
    int openExisting(key_t key);
    // P: waits until the value is at least 1. 0, or -1 on failure.
    int lock();
    // V. 0, or -1 on failure.
    int unlock();

private:
    key_t key = 0;
    int semId = -1;
    // P and V on semaphore 0 of the set, undone by the kernel if the process
    // ends while holding the lock.
    struct sembuf lockOp = {0, -1, SEM_UNDO};
    struct sembuf unlockOp = {0, 1, SEM_UNDO};
};
