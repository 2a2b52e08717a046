// Referers that nobody should send but anybody can: as large as the kernel
// lets a web server pass, and full of bytes that are no text. The request
// still serves, and only the named device's flag changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "DeviceConstants.h"
#include "DeviceFixtures.h"
#include "DeviceSandbox.h"
#include "ExportRequest.h"
#include "Process.h"

namespace {

// The kernel refuses a single environment string above 128 KiB.
constexpr std::size_t kLargestReferer = 131000;

struct RefererCase {
    const char* name;
    std::string referer;
    int clearedDevice;  // -1: no flag changes
    bool logsRange;     // a device beyond the segment is logged
};

void runCase(const RefererCase& c) {
    SCOPED_TRACE(c.name);
    testsupport::resetDeviceState();
    mkdir("/home/exports", 0755);
    const std::string content = testsupport::randomBytes(1000, 4);
    testsupport::writeFile("/home/exports/report.bin", content);
    testsupport::writeFile(kSystemInfoPath, testsupport::systemInfoXml("/home/exports/report.bin"));
    const std::string segment = testsupport::fillDeviceSegment(2);

    testsupport::Command command;
    command.referer = c.referer;
    testsupport::ProcessResult result = testsupport::run(command);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, testsupport::responseHeaders("report.bin", content.size()) + content);

    std::string expected = segment;
    if (c.clearedDevice >= 0) expected[kDeviceFlagOffset + c.clearedDevice] = 0;
    EXPECT_EQ(testsupport::deviceSegmentBytes(), expected);
    std::vector<std::string> messages = testsupport::logMessages();
    if (c.logsRange) {
        EXPECT_EQ(messages, std::vector<std::string>{
                                "@Ombrix::clearDeviceFlag() device[255] is out of range!"});
    } else {
        EXPECT_TRUE(messages.empty());
    }
}

TEST(RefererFault, HugeReferers) {
    const RefererCase cases[] = {
        {"no marker", std::string(kLargestReferer, 'a'), -1, false},
        {"device at the end", std::string(kLargestReferer - 10, 'x') + "devices_/7", 7, false},
        {"marker at the very end", std::string(kLargestReferer - 8, 'x') + "devices_", -1, false},
        // Beyond unsigned long: strtoul gives its largest value, low byte 255.
        {"endless number", "devices_/" + std::string(kLargestReferer - 9, '9'), -1, true},
    };
    for (const RefererCase& c : cases) runCase(c);
}

TEST(RefererFault, BinaryReferers) {
    std::string noise = testsupport::randomBytes(2000, 8);
    for (char& byte : noise) {
        if (byte == '\0') byte = '\x01';  // an environment string ends at a NUL
    }
    ASSERT_EQ(noise.find("devices_"), std::string::npos);
    const RefererCase cases[] = {
        {"noise", noise, -1, false},
        {"noise then device",
         noise + "devices_\xff"
                 "12",
         12, false},
        {"high bytes after the marker", "devices_/\x80\x81\xfe", 0, false},
        {"control bytes before the number", "devices_\n\t\v 33\r\n", 33, false},
        {"encoded NUL before the marker", "%00devices_/5", 5, false},
        {"only the first marker counts", "devices_//devices_/3", 0, false},
        {"minus sign", "devices_/-1", -1, true},
    };
    for (const RefererCase& c : cases) runCase(c);
}

TEST(RefererFault, MebibyteRefererInProcess) {
    unsigned char device = 0xA5;
    std::string referer = std::string(1 << 20, '\xff') + "devices_/12";
    EXPECT_EQ(readRefererDevice(referer.c_str(), device), 1);
    EXPECT_EQ(device, 12);
    device = 0xA5;
    referer = std::string(1 << 20, 'x') + "devices_";
    EXPECT_EQ(readRefererDevice(referer.c_str(), device), -1);
    EXPECT_EQ(device, 0xA5);
}

}  // namespace
