#include "ipc/DeviceSegment.h"

#include <sys/shm.h>

#include <string>

#include "DeviceConstants.h"
#include "ipc/SegmentAttachment.h"
#include "ipc/SemaphoreLock.h"
#include "log/DebugLog.h"

Semaphore* deviceSemaphore = nullptr;
int deviceSegmentId = -1;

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
    // The flag is cleared even when the lock cannot be had: the request must
    // not leave its device marked.
    SemaphoreLock lock(deviceSemaphore);
    SegmentAttachment segment(deviceSegmentId);
    if (!segment.attached()) return;
    segment.bytes()[kDeviceFlagOffset + device] = 0;
}
