// The shared device segment: a System V shared-memory segment that the
// device's processes share, holding one flag byte per device, and its lock
// (semaphore 0x40004C). Names and results follow the device's contract with
// its other programs (clearDeviceFlag); keep them.
#pragma once

#include "ipc/Semaphore.h"

class DeviceSegment {
public:
    // How the segment and its lock are opened.
    enum class Opening {
        // Both are created when missing (the segment zero-filled, mode 0666;
        // the lock mode 0600), the lock first and whatever becomes of the
        // segment, as every request of the CGI does.
        createMissing,
        // The segment first, created when missing; its lock is created or
        // opened only once the segment is open, so that a tool that finds the
        // segment unusable (a smaller segment of the key, no permission)
        // leaves no lock of its user behind.
        segmentFirst,
        // Only what exists is opened, the segment first: a reader that is not
        // the device's user must not create a lock that would shut the
        // device's processes out.
        existingOnly,
    };
    // What became of a read or a change of a flag byte. noSemaphore: the
    // lock could not be created or opened; noLock: it could not be taken.
    enum class FlagAccess { done, noSegment, outOfRange, noSemaphore, noLock, notAttached };

    // Opens the segment and its lock as opening says; errno tells why when
    // id() is -1.
    explicit DeviceSegment(Opening opening = Opening::createMissing);
    DeviceSegment(const DeviceSegment&) = delete;
    DeviceSegment& operator=(const DeviceSegment&) = delete;

    // Identifier of the segment, -1 when it could not be opened.
    int id() const { return segmentId; }
    // The segment's lock, for users of the rest of the segment.
    Semaphore& lock() { return semaphore; }

    // Writes 0 into the flag byte of device under the lock, and also when the
    // lock cannot be had. Does nothing without a segment; a device beyond the
    // segment is only logged.
    void clearFlag(unsigned char device);
    // Reads or sets the flag byte of device, strictly under the lock (or
    // without one where no lock exists yet, with Opening::existingOnly).
    // errno tells why when the result is noSemaphore, noLock or notAttached.
    FlagAccess readFlag(unsigned device, unsigned char& value);
    FlagAccess setFlag(unsigned device, unsigned char value);

private:
    enum class LockState {
        bound,
        absent,       // Opening::existingOnly found none: nobody holds it
        unavailable,  // none could be created or opened; lockError says why
    };
    void bindLock(bool create);
    template <typename Use>
    FlagAccess useFlag(unsigned device, Use use);

    Semaphore semaphore;
    LockState lockState = LockState::unavailable;
    int lockError = 0;
    int segmentId = -1;
};

// The device's CGIs clear a device's flag with this: the segment and its lock
// opened for the call (created when missing), then DeviceSegment::clearFlag.
void clearDeviceFlag(unsigned char device);
