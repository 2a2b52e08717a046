#include "ipc/DeviceSegment.h"

#include <sys/shm.h>

#include <string>

#include "DeviceConstants.h"
#include "ipc/SegmentAttachment.h"
#include "log/DebugLog.h"

Semaphore* deviceSemaphore = nullptr;
int deviceSegmentId = -1;

namespace {

// Holds the segment's lock for one critical section; a lock that could not
// be taken is not given back.
class DeviceLockGuard {
public:
    explicit DeviceLockGuard(Semaphore* semaphore) : semaphore(semaphore) {
        if (semaphore != nullptr) semaphore->lock();
    }
    ~DeviceLockGuard() {
        if (semaphore != nullptr) semaphore->unlock();
    }
    DeviceLockGuard(const DeviceLockGuard&) = delete;
    DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;

private:
    Semaphore* semaphore;
};

}  // namespace

int openDeviceSegment() {
    deviceSegmentId = shmget(kDeviceSegmentKey, kDeviceSegmentSize, IPC_CREAT | kDeviceSegmentMode);
    return deviceSegmentId;
}

void clearDeviceFlag(unsigned char device) {
    if (deviceSegmentId == -1) return;
    // The segment ends with the flag of device 34; a larger number would write
    // past it into whatever follows in memory.
    if (device >= kDeviceFlagCount) {
        writeDebugLog(kDebugLogPath, "@Ombrix::%s() device[%u] is out of range!\n",
                      "clearDeviceFlag", static_cast<unsigned>(device));
        return;
    }
    DeviceLockGuard lock(deviceSemaphore);
    SegmentAttachment segment(deviceSegmentId);
    if (!segment.attached()) return;
    segment.bytes()[kDeviceFlagOffset + device] = 0;
}
