// device-flag DEVICE [VALUE]: prints the flag byte of a device in the shared
// device segment; with VALUE it sets the byte first. The byte is read and
// written under the segment's semaphore, as the device's processes do.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DeviceConstants.h"
#include "ipc/DeviceSegment.h"

namespace {

// A decimal number from start to end, at most limit. 1, or -1.
int parseNumber(const char* text, unsigned long limit, unsigned long& number) {
    if (text == nullptr || *text < '0' || *text > '9') return -1;
    char* end = nullptr;
    errno = 0;
    number = std::strtoul(text, &end, 10);
    return errno == 0 && *end == '\0' && number <= limit ? 1 : -1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: device-flag DEVICE [VALUE]\n"
                 "Prints the flag byte of DEVICE (0 to %u) in the shared device segment "
                 "(key 0x40004B);\nwith VALUE (0 to 255) sets it first. Setting creates the "
                 "segment when it is missing, then its lock\n(semaphore 0x40004C, mode 0600) "
                 "when that is missing; a segment it cannot open gets no lock.\n"
                 "Run it as the user of the device's processes: the lock belongs to that user.\n",
                 kDeviceFlagCount - 1);
    return 2;
}

// Why shmget could not open the segment.
const char* segmentFailure(int error) {
    switch (error) {
        case ENOENT:
            return "there is none";
        case EINVAL:
            return "the segment of the key is smaller than 362 bytes";
        default:
            return std::strerror(error);
    }
}

// One line on standard error saying what failed, for an access that was not done.
void reportFailure(DeviceSegment::FlagAccess access, bool setting) {
    const char* reason = std::strerror(errno);
    // The lock (mode 0600) belongs to the user of the device's processes.
    const char* hint =
        errno == EACCES || errno == EPERM ? "; run as the user of the device's processes" : "";
    switch (access) {
        case DeviceSegment::FlagAccess::noSemaphore:
            std::fprintf(stderr,
                         "device-flag: cannot %s the lock of the device segment (semaphore "
                         "0x40004C): %s%s\n",
                         setting ? "create or open" : "open", reason, hint);
            break;
        case DeviceSegment::FlagAccess::noLock:
            std::fprintf(stderr,
                         "device-flag: cannot take the lock of the device segment (semaphore "
                         "0x40004C): %s%s\n",
                         reason, hint);
            break;
        case DeviceSegment::FlagAccess::notAttached:
            std::fprintf(stderr, "device-flag: cannot attach the shared device segment: %s\n",
                         reason);
            break;
        default:
            std::fprintf(stderr, "device-flag: the segment holds no flag byte of that device\n");
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long device = 0;
    unsigned long value = 0;
    bool setting = argc == 3;
    if (argc < 2 || argc > 3 || parseNumber(argv[1], kDeviceFlagCount - 1, device) != 1 ||
        (setting && parseNumber(argv[2], 255, value) != 1)) {
        return usage();
    }

    // The segment is opened first and its lock only then: a semaphore
    // created by whoever runs this belongs to that user (mode 0600) and
    // would shut the device's processes out of the segment for good, so it
    // is created only by a set on a segment that could be opened, never by a
    // read. Without any semaphore nobody holds the lock, and the byte is read
    // as it is.
    DeviceSegment segment(setting ? DeviceSegment::Opening::segmentFirst
                                  : DeviceSegment::Opening::existingOnly);
    if (segment.id() == -1) {
        std::fprintf(stderr,
                     "device-flag: cannot open the shared device segment (key 0x40004B): %s\n",
                     segmentFailure(errno));
        return 1;
    }
    unsigned char flag = static_cast<unsigned char>(value);
    DeviceSegment::FlagAccess access =
        setting ? segment.setFlag(device, flag) : segment.readFlag(device, flag);
    if (access != DeviceSegment::FlagAccess::done) {
        reportFailure(access, setting);
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(flag));
    return 0;
}
