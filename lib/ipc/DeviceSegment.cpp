#include "ipc/DeviceSegment.h"

#include <sys/shm.h>

#include <cerrno>
#include <string>

#include "DeviceConstants.h"
#include "ipc/SegmentAttachment.h"
#include "ipc/SemaphoreLock.h"
#include "log/DebugLog.h"

DeviceSegment::DeviceSegment(Opening opening) {
    const bool create = opening == Opening::createMissing;
    if (create) {
        semaphore.SemaphoreInit(kDeviceSemaphoreKey);
    } else if (semaphore.openExisting(kDeviceSemaphoreKey) == -1 && errno == ENOENT) {
        lockExists = false;
    }
    // Last, so that errno tells why when the segment could not be opened.
    segmentId =
        shmget(kDeviceSegmentKey, kDeviceSegmentSize, create ? IPC_CREAT | kDeviceSegmentMode : 0);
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
    segment.bytes()[kDeviceFlagOffset + device] = 0;
}

template <typename Use>
DeviceSegment::FlagAccess DeviceSegment::useFlag(unsigned device, Use use) {
    if (segmentId == -1) return FlagAccess::noSegment;
    if (device >= kDeviceFlagCount) return FlagAccess::outOfRange;
    SemaphoreLock held(lockExists ? &semaphore : nullptr);
    if (lockExists && !held.held()) return FlagAccess::noLock;
    SegmentAttachment segment(segmentId);
    if (!segment.attached()) return FlagAccess::notAttached;
    use(segment.bytes()[kDeviceFlagOffset + device]);
    return FlagAccess::done;
}

DeviceSegment::FlagAccess DeviceSegment::readFlag(unsigned device, unsigned char& value) {
    return useFlag(device, [&value](unsigned char& flag) { value = flag; });
}

DeviceSegment::FlagAccess DeviceSegment::setFlag(unsigned device, unsigned char value) {
    return useFlag(device, [value](unsigned char& flag) { flag = value; });
}

void clearDeviceFlag(unsigned char device) { DeviceSegment().clearFlag(device); }
