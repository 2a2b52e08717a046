#include <gtest/gtest.h>

#include "ExportRequest.h"

namespace {

struct Case {
    const char* referer;
    int result;
    unsigned device;
};

const Case kCases[] = {
    {"http://dev/devices_/12", 1, 12},
    {"http://dev/devices_12", 1, 2},    // the character after the marker is always skipped
    {"http://dev/devices_/260", 1, 4},  // low 8 bits
    {"http://dev/devices_/abc", 1, 0},
    {"http://dev/devices_x", 1, 0},              // nothing after the skipped character
    {"http://dev/devices_/7/devices_/9", 1, 7},  // the first marker counts
    {"devices_/ 42", 1, 42},
    {"http://dev/devices_", -1, 0},  // nothing to skip: no device
    {"http://dev/Devices_/5", -1, 0},
    {"http://dev/status", -1, 0},
    {"", -1, 0},
    {nullptr, -1, 0},
};

TEST(RefererDevice, Table) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.referer ? c.referer : "(no referer)");
        unsigned char device = 99;
        EXPECT_EQ(readRefererDevice(c.referer, device), c.result);
        EXPECT_EQ(device, c.result == 1 ? c.device : 99u);
    }
}

}  // namespace
