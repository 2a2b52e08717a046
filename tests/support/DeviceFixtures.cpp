/*
 * Builds the device's expected state and reads the real state back for comparison. systemInfoXml
 * and systemInfoIsIntact share the filler names and values, so a document made by the one passes
 * the other until a save loses something. The segment functions attach, copy and detach on each
 * call and take no lock, so a copy made while another process writes may mix old and new bytes.
 */
#include "DeviceFixtures.h"

#include <sys/shm.h>
#include <tinyxml.h>

#include <cstring>

#include "DeviceConstants.h"
#include "DeviceSandbox.h"

namespace testsupport {

namespace {

std::string fillerName(std::size_t i) { return "param" + std::to_string(i); }
std::string fillerValue(std::size_t i) { return "value of parameter " + std::to_string(i); }

}  // namespace

std::string responseHeaders(const std::string& name, unsigned long long length) {
    // Tests compare this block byte for byte, so the space after "filename=", the one before the
    // second newline and the bare newlines all count.
    return "Content-Disposition:attachment;filename= \"" + name +
           "\"\nContent-Type:application/octet-stream \nContent-Length: " + std::to_string(length) +
           "\n\n";
}

std::string systemInfoXml(const std::string& published) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<sysInfo>\n";
    for (std::size_t i = 0; i < kFillerElements; ++i) {
        // With 40 fillers the element lands between param19 and param20, so losses on either side
        // of it can be noticed.
        if (i == kFillerElements / 2) {
            xml += "    <outputDescFile>" + published + "</outputDescFile>\n";
        }
        xml += "    <" + fillerName(i) + ">" + fillerValue(i) + "</" + fillerName(i) + ">\n";
    }
    return xml + "</sysInfo>\n";
}

bool systemInfoIsIntact(const std::string& text) {
    TiXmlDocument document;
    document.Parse(text.c_str());
    if (document.Error()) return false;
    TiXmlElement* root = document.FirstChildElement();
    if (root == nullptr || std::string(root->Value()) != "sysInfo") return false;
    // The element only has to exist; its text may be empty, as before anything is published.
    if (root->FirstChildElement(kOutputDescElement) == nullptr) return false;
    for (std::size_t i = 0; i < kFillerElements; ++i) {
        TiXmlElement* filler = root->FirstChildElement(fillerName(i).c_str());
        // GetText gives null for an element without text, which must be ruled out before the
        // comparison.
        if (filler == nullptr || filler->GetText() == nullptr ||
            fillerValue(i) != filler->GetText()) {
            return false;
        }
    }
    return true;
}

std::string publishedText() {
    TiXmlDocument document;
    if (!document.LoadFile(kSystemInfoPath)) return "<unreadable>";
    TiXmlElement* root = document.FirstChildElement();
    TiXmlElement* element = root ? root->FirstChildElement(kOutputDescElement) : nullptr;
    if (element == nullptr) return "<missing>";
    return element->GetText() ? element->GetText() : "";
}

std::string deviceSegmentBytes() {
    // Size 0 and no IPC_CREAT: this finds a segment of any size and never creates one.
    int id = shmget(kDeviceSegmentKey, 0, 0);
    struct shmid_ds info;
    if (id < 0 || shmctl(id, IPC_STAT, &info) != 0) return "";
    void* address = shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void*>(-1)) return "";
    // Also a segment of the key that is smaller than the device's.
    std::string bytes(static_cast<const char*>(address), info.shm_segsz);
    shmdt(address);
    return bytes;
}

bool setDeviceSegment(const std::string& bytes) {
    if (bytes.size() != kDeviceSegmentSize) return false;
    // If a smaller segment already has this key, shmget fails and the result is false;
    // resetDeviceState removes such a leftover.
    int id = shmget(kDeviceSegmentKey, kDeviceSegmentSize, IPC_CREAT | kDeviceSegmentMode);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return false;
    std::memcpy(address, bytes.data(), bytes.size());
    // Detaching leaves the segment and its bytes in place for the processes that attach later.
    shmdt(address);
    return true;
}

std::string fillDeviceSegment(unsigned seed) {
    // Random bytes fill everything before the flags. Together with the flags they must come to
    // exactly kDeviceSegmentSize, or setDeviceSegment refuses them and "" is returned.
    std::string bytes = randomBytes(kDeviceFlagOffset, seed);
    bytes.append(kDeviceFlagCount, static_cast<char>(kFlagSet));
    return setDeviceSegment(bytes) ? bytes : "";
}

}  // namespace testsupport
