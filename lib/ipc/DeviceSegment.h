// The shared device segment: a System V shared-memory segment that the
// device's processes share, holding one flag byte per device. Writes to it
// are guarded by deviceSemaphore.
#pragma once

#include "ipc/Semaphore.h"

// Process-wide: created by the CGI's entry point and used by clearDeviceFlag.
extern Semaphore* deviceSemaphore;
// Identifier of the segment, -1 when it could not be opened.
extern int deviceSegmentId;

// Opens the segment, creating it (zero-filled, mode 0666) when missing, and
// stores the identifier in deviceSegmentId. Returns that identifier.
int openDeviceSegment();

// Writes 0 into the flag byte of the device under deviceSemaphore. Does
// nothing without a segment; a device beyond the segment is only logged.
void clearDeviceFlag(unsigned char device);
