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
                 "segment and its lock (semaphore 0x40004C, mode 0600) when they are missing.\n"
                 "Run it as the user of the device's processes: the lock belongs to that user.\n",
                 kDeviceFlagCount - 1);
    return 2;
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

    // Reading never creates the lock: a semaphore created by whoever runs
    // this would belong to that user (mode 0600) and shut the device's
    // processes out of the segment for good. Without any semaphore nobody
    // holds the lock, and the byte is read as it is.
    DeviceSegment segment(setting ? DeviceSegment::Opening::createMissing
                                  : DeviceSegment::Opening::existingOnly);
    if (segment.id() == -1) {
        std::fprintf(stderr, "device-flag: no shared device segment: %s\n", std::strerror(errno));
        return 1;
    }
    unsigned char flag = static_cast<unsigned char>(value);
    DeviceSegment::FlagAccess access =
        setting ? segment.setFlag(device, flag) : segment.readFlag(device, flag);
    if (access == DeviceSegment::FlagAccess::noLock) {
        std::fprintf(stderr,
                     "device-flag: cannot take the lock of the device segment (semaphore "
                     "0x40004C); run as the user of the device's processes\n");
        return 1;
    }
    if (access != DeviceSegment::FlagAccess::done) {
        std::fprintf(stderr, "device-flag: cannot attach the segment: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(flag));
    return 0;
}
