// One attachment of a System V shared-memory segment, detached when it ends.
#pragma once

#include <sys/shm.h>

class SegmentAttachment {
public:
    explicit SegmentAttachment(int segmentId, int flags = 0)
        : address(shmat(segmentId, nullptr, flags)) {}
    ~SegmentAttachment() {
        if (attached()) shmdt(address);
    }
    SegmentAttachment(const SegmentAttachment&) = delete;
    SegmentAttachment& operator=(const SegmentAttachment&) = delete;
    bool attached() const { return address != reinterpret_cast<void*>(-1); }
    unsigned char* bytes() const { return static_cast<unsigned char*>(address); }

private:
    void* address;
};
