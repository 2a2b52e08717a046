#include "ExportWorld.h"

#include <sys/shm.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "ipc/Semaphore.h"
#include "xml/XmlOperator.h"

namespace stress {

namespace {

std::string fillerName(std::size_t i) { return "param" + std::to_string(i); }
std::string fillerValue(std::size_t i) { return "value of parameter " + std::to_string(i); }

}  // namespace

std::string systemInfoXml(const std::string& published) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<sysInfo>\n";
    for (std::size_t i = 0; i < kFillerElements; ++i) {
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
    if (root->FirstChildElement(kOutputDescElement) == nullptr) return false;
    for (std::size_t i = 0; i < kFillerElements; ++i) {
        TiXmlElement* filler = root->FirstChildElement(fillerName(i).c_str());
        if (filler == nullptr || filler->GetText() == nullptr ||
            fillerValue(i) != filler->GetText()) {
            return false;
        }
    }
    return true;
}

namespace {

std::string exportName(int index) { return "export-" + std::to_string(index) + ".bin"; }

}  // namespace

std::string exportPath(int index) { return "/home/exports/" + exportName(index); }

std::string exportContent(int index) {
    static const std::size_t sizes[] = {1, 511, 512, 513, 1000, 1024, 4096, 70001, 3};
    std::size_t size = sizes[static_cast<std::size_t>(index) % (sizeof sizes / sizeof *sizes)];
    std::string label = "export " + std::to_string(index) + "\n";
    std::string bytes = label + testsupport::randomBytes(size, static_cast<unsigned>(index));
    return bytes.substr(0, std::max(size, label.size()));
}

void writeExport(int index) {
    mkdir("/home/exports", 0755);
    testsupport::writeFile(exportPath(index), exportContent(index));
}

std::string responseHeaders(const std::string& name, std::size_t length) {
    return "Content-Disposition:attachment;filename= \"" + name +
           "\"\nContent-Type:application/octet-stream \nContent-Length: " + std::to_string(length) +
           "\n\n";
}

namespace {

// The export number named in the response's first header line, or -1.
int namedExport(const std::string& output) {
    static const std::string start = "Content-Disposition:attachment;filename= \"export-";
    if (output.compare(0, start.size(), start) != 0) return -1;
    std::size_t digits = start.size();
    std::size_t end = output.find(".bin\"", digits);
    if (end == std::string::npos || end == digits || end - digits > 6) return -1;
    std::string number = output.substr(digits, end - digits);
    if (number.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(number);
}

}  // namespace

int classifyResponse(const std::string& output) {
    if (output.empty()) return kEmptyResponse;
    int index = namedExport(output);
    if (index < 0) return kBadResponse;
    const std::string content = exportContent(index);
    std::string expected = responseHeaders(exportName(index), content.size()) + content;
    return output == expected ? index : kBadResponse;
}

std::string fillDeviceSegment(unsigned seed) {
    int id = shmget(kDeviceSegmentKey, kDeviceSegmentSize, IPC_CREAT | kDeviceSegmentMode);
    if (id < 0) return "";
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return "";
    std::string bytes = testsupport::randomBytes(kDeviceFlagOffset, seed);
    bytes.append(kDeviceFlagCount, static_cast<char>(kFlagSet));
    std::memcpy(address, bytes.data(), bytes.size());
    shmdt(address);
    return bytes;
}

std::string deviceSegmentBytes() {
    int id = shmget(kDeviceSegmentKey, 0, 0);
    if (id < 0) return "";
    void* address = shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void*>(-1)) return "";
    std::string bytes(static_cast<const char*>(address), kDeviceSegmentSize);
    shmdt(address);
    return bytes;
}

int runPublisher(int count, std::chrono::steady_clock::time_point deadline,
                 int maxPauseMicroseconds, unsigned seed, const std::string& logPath) {
    std::mt19937 random(seed);
    std::ofstream log(logPath, std::ios::app);
    Semaphore lock;
    lock.SemaphoreInit(kSystemInfoSemaphoreKey);
    for (int index = 0; index < count && std::chrono::steady_clock::now() < deadline; ++index) {
        // The export is complete before its path is published.
        writeExport(index);
        if (lock.lock() != 0) return 1;
        std::string previous;
        int loaded = -1;
        int published = -1;
        {
            XmlOperator xml;
            loaded = xml.openXml(kSystemInfoPath);
            if (loaded == 1 && xml.queryNodeTextValue(kOutputDescElement, previous) == 1) {
                published = xml.setNodeTextValue(kOutputDescElement, exportPath(index));
            }
        }
        lock.unlock();
        if (loaded != 1 || published != 1) return 1;
        log << index << ' ' << (previous.empty() ? "-" : previous) << '\n' << std::flush;
        std::uniform_int_distribution<int> pause(0, maxPauseMicroseconds);
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    }
    return 0;
}

int runObserver(const std::string& stopPath, std::chrono::steady_clock::time_point deadline,
                const std::string& segmentBytes, const std::string& reportPath) {
    const std::string others = segmentBytes.substr(0, kDeviceFlagOffset);
    for (long round = 0; round < 1000000; ++round) {
        if (testsupport::fileExists(stopPath)) return 0;
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::string text = testsupport::readFile(kSystemInfoPath);
        if (!systemInfoIsIntact(text)) {
            testsupport::writeFile(reportPath, "system information file broken:\n" + text);
            return 1;
        }
        if (deviceSegmentBytes().substr(0, kDeviceFlagOffset) != others) {
            testsupport::writeFile(reportPath, "bytes 0 to 326 of the device segment changed");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

}  // namespace stress
