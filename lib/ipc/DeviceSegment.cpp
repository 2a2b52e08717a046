/*
 * Opens a shared-memory segment with its semaphore and reads or writes single flag bytes in it.
 * The constructor settles the segment id and the lock state once; each access then attaches the
 * segment just for its own duration. Without a usable lock the paths differ: clearFlag writes
 * anyway, while useFlag refuses unless no semaphore existed at opening.
 */
#include "ipc/DeviceSegment.h"

#include <sys/shm.h>

#include <cerrno>
#include <string>

#include "DeviceConstants.h"
#include "ipc/SegmentAttachment.h"
#include "ipc/SemaphoreLock.h"
#include "log/DebugLog.h"

DeviceSegment::DeviceSegment(Opening opening) {
    if (opening == Opening::createMissing) {
        bindLock(true);
        // Last, so that errno tells why when the segment could not be opened.
        segmentId = shmget(kDeviceSegmentKey, kDeviceSegmentSize, IPC_CREAT | kDeviceSegmentMode);
        return;
    }
    const bool create = opening == Opening::segmentFirst;
    segmentId =
        shmget(kDeviceSegmentKey, kDeviceSegmentSize, create ? IPC_CREAT | kDeviceSegmentMode : 0);
    if (segmentId != -1) bindLock(create);
}

void DeviceSegment::bindLock(bool create) {
    int bound = create ? semaphore.SemaphoreInit(kDeviceSemaphoreKey)
                       : semaphore.openExisting(kDeviceSemaphoreKey);
    if (bound != -1) {
        lockState = LockState::bound;
    } else if (!create && errno == ENOENT) {
        lockState = LockState::absent;
    } else {
        lockState = LockState::unavailable;
        // Kept because later calls may overwrite errno; useFlag restores it before returning
        // noSemaphore.
        lockError = errno;
    }
}

void DeviceSegment::clearFlag(unsigned char device) {
    if (segmentId == -1) return;
    // The segment ends with the flag of device 34; a larger number would write
    // past it into whatever follows in memory.
    if (device >= kDeviceFlagCount) {
        writeDebugLog(kDebugLogPath, "@Ombrix::%s() device[%u] is out of range!\n",
                      "clearDeviceFlag", static_cast<unsigned>(device));
        return;
    }
    // The flag is cleared even when the lock cannot be had: the request must
    // not leave its device marked.
    SemaphoreLock held(&semaphore);
    SegmentAttachment segment(segmentId);
    if (!segment.attached()) return;
    // Device 34 lands on byte 327 + 34 = 361, the last of the 362.
    segment.bytes()[kDeviceFlagOffset + device] = 0;
}

// use receives a reference into the attached memory, which is valid only during the call, so it
// must not keep it.
template <typename Use>
DeviceSegment::FlagAccess DeviceSegment::useFlag(unsigned device, Use use) {
    if (segmentId == -1) return FlagAccess::noSegment;
    if (device >= kDeviceFlagCount) return FlagAccess::outOfRange;
    if (lockState == LockState::unavailable) {
        errno = lockError;
        return FlagAccess::noSemaphore;
    }
    // In the absent state the lock gets a null pointer and held() is not consulted, so the access
    // goes ahead unlocked.
    const bool locking = lockState == LockState::bound;
    SemaphoreLock held(locking ? &semaphore : nullptr);
    if (locking && !held.held()) return FlagAccess::noLock;
    SegmentAttachment segment(segmentId);
    if (!segment.attached()) return FlagAccess::notAttached;
    use(segment.bytes()[kDeviceFlagOffset + device]);
    return FlagAccess::done;
}

// value is written only when the result is done; otherwise the caller's byte stays as it was.
DeviceSegment::FlagAccess DeviceSegment::readFlag(unsigned device, unsigned char& value) {
    return useFlag(device, [&value](unsigned char& flag) { value = flag; });
}

DeviceSegment::FlagAccess DeviceSegment::setFlag(unsigned device, unsigned char value) {
    return useFlag(device, [value](unsigned char& flag) { flag = value; });
}

// The temporary lives until the end of the statement, so its semaphore outlasts clearFlag.
void clearDeviceFlag(unsigned char device) { DeviceSegment().clearFlag(device); }
