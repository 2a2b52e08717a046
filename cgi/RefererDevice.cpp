#include <cstring>

#include "ExportRequest.h"
#include "util/Conversions.h"

int readRefererDevice(const char* referer, unsigned char& device) {
    static const char marker[] = "devices_";
    constexpr std::size_t markerLength = sizeof marker - 1;
    if (referer == nullptr) return -1;
    const char* found = std::strstr(referer, marker);
    // The device pages are named "devices_" plus one character before the
    // number; with nothing behind the marker there is nothing to skip.
    if (found == nullptr || found[markerLength] == '\0') return -1;
    device = static_cast<unsigned char>(safeStrtoul(found + markerLength + 1, nullptr, 10) & 0xFF);
    return 1;
}
