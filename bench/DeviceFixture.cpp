/*
 * Prepares the files that one request of export.cgi works on. systemInfoFile builds the XML text
 * in memory, and createExportMaster writes the file of bytes that publish later links under the
 * export's name. publish then stores the XML text at kSystemInfoPath, so the text must have been
 * built with the same export path that publish is given. Failures come back as false, with no
 * message.
 */
#include "DeviceFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "DeviceConstants.h"

namespace bench {

namespace {

// write may take fewer bytes than offered, so the loop moves on by what was taken. A signal before
// any byte was written is retried; a result of 0 counts as failure, which keeps the loop from
// spinning.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool writeFile(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool written = writeAll(fd, text.data(), text.size());
    // close comes first in the expression so that the descriptor is released even after a failed
    // write.
    return close(fd) == 0 && written;
}

const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<sysInfo>\n"
    "    <system>\n"
    "        <deviceName>Access node 3, building A</deviceName>\n"
    "        <hardwareVersion>HW-3.1</hardwareVersion>\n"
    "        <softwareVersion>5.2.14-r3302</softwareVersion>\n"
    "        <serialNumber>AN20230815-004211</serialNumber>\n"
    "        <uptime>1234567</uptime>\n"
    "        <temperature>41.5</temperature>\n"
    "    </system>\n"
    "    <network>\n"
    "        <ipAddress>192.168.1.1</ipAddress>\n"
    "        <netmask>255.255.255.0</netmask>\n"
    "        <gateway>192.168.1.254</gateway>\n"
    "        <macAddress>00:1A:2B:3C:4D:5E</macAddress>\n"
    "    </network>\n"
    "    <devices>\n";
constexpr int kHeadElements = 14;  // sysInfo, system and its 6, network and its 4, devices

// The values depend on the index alone, so equal sizes give equal files. Index 7 gives "Node 07,
// cabinet B", offline, 1 alarm, last seen at 10:07:49.
std::string deviceElement(int index) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "        <device index=\"%d\" name=\"Node %02d, cabinet %c\" type=\"ONU-2000\" "
                  "serial=\"SN-%08X\" firmware=\"3.4.17-r2201\" state=\"%s\" alarms=\"%d\" "
                  "lastSeen=\"2024-03-02T10:%02d:%02d\" />\n",
                  index, index % 100, 'A' + index % 6, 0x4F2A00C1u + index,
                  index % 7 == 0 ? "offline" : "online", index % 3, index % 60, (index * 7) % 60);
    return line;
}

}  // namespace

SystemInfo systemInfoFile(std::size_t size, const std::string& exportPath) {
    std::string tail =
        "    </devices>\n    <outputDescFile>" + exportPath + "</outputDescFile>\n</sysInfo>\n";
    SystemInfo info;
    info.text = kHead;
    // The extra one is outputDescFile in the tail.
    info.elements = kHeadElements + 1;
    // Counting the tail in advance makes the text end at size or less than one device line above
    // it. A size below head plus tail gives no devices.
    for (int index = 1; info.text.size() + tail.size() < size; ++index) {
        info.text += deviceElement(index);
        ++info.elements;
    }
    info.text += tail;
    return info;
}

bool createExportMaster(const std::string& path, std::uint64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    static std::uint64_t block[8192];
    // The state must not be zero, because xorshift would then yield only zeros.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    bool written = true;
    for (std::uint64_t done = 0; written && done < size; done += sizeof block) {
        for (std::uint64_t& word : block) {
            // xorshift64: export files are compressed archives, not zeros.
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        // The last block may be partial: 100000 bytes are written as 65536 and then 34464.
        std::uint64_t count = size - done < sizeof block ? size - done : sizeof block;
        written = writeAll(fd, reinterpret_cast<const char*>(block), count);
    }
    return close(fd) == 0 && written;
}

bool publish(const std::string& master, const std::string& exportPath,
             const std::string& systemInfoText) {
    // link fails if the name exists, so a leftover export goes first; a missing one is the normal
    // case and the result is ignored.
    unlink(exportPath.c_str());
    if (link(master.c_str(), exportPath.c_str()) != 0) return false;
    return writeFile(kSystemInfoPath, systemInfoText);
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool fileExists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

}  // namespace bench
