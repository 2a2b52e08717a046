// A program of the device built outside the tree against devicecommon: it
// reads a settings file with XmlOperator under the system information lock,
// formats a value record and names the OMT addresses of the library it links.
//   devicecommon-consumer FILE ELEMENT
// Prints one line per step; exits 1 when a step fails.
#include <cstdio>
#include <string>

#include "DeviceConstants.h"
#include "OmtAddresses.h"
#include "ipc/Semaphore.h"
#include "ipc/SemaphoreLock.h"
#include "util/ValueFormat.h"
#include "xml/XmlOperator.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: devicecommon-consumer FILE ELEMENT\n");
        return 2;
    }
    Semaphore semaphore;
    semaphore.SemaphoreInit(kSystemInfoSemaphoreKey);
    SemaphoreLock lock(&semaphore);
    std::printf("lock %#x: %s\n", static_cast<unsigned>(kSystemInfoSemaphoreKey),
                lock.held() ? "held" : "NOT HELD");

    XmlOperator document;
    std::string text;
    const bool loaded =
        document.openXml(argv[1]) == 1 && document.queryNodeTextValue(argv[2], text) == 1;
    std::printf("%s: %s\n", argv[2], loaded ? text.c_str() : "NOT READ");

    // A 4-byte number, little-endian on the wire, shown in hex on either host.
    const unsigned char record[] = {7, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
    ValueDisplay display;
    display.format = 0x07;
    formatValueRecord(record, display, 0);
    std::printf("value: %s (state %s)\n", display.text.c_str(), display.code.c_str());

    std::printf("omt: %s -> %s\n", kOmtLocalAddress, kOmtPeerAddress);
    return lock.held() && loaded ? 0 : 1;
}
