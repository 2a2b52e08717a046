#include "ExportPublisher.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "DeviceConstants.h"
#include "ipc/Semaphore.h"
#include "xml/XmlFileWriter.h"
#include "xml/XmlOperator.h"

namespace {

constexpr char kRootElement[] = "sysInfo";

// Unlike the CGI, which goes on whatever happens, the publisher must not
// write the shared file without holding its lock.
class SystemInfoLock {
public:
    SystemInfoLock() {
        held = semaphore.SemaphoreInit(kSystemInfoSemaphoreKey) != -1 && semaphore.lock() == 0;
    }
    ~SystemInfoLock() {
        if (held) semaphore.unlock();
    }
    SystemInfoLock(const SystemInfoLock&) = delete;
    SystemInfoLock& operator=(const SystemInfoLock&) = delete;
    bool isHeld() const { return held; }

private:
    Semaphore semaphore;
    bool held = false;
};

// TinyXML condenses blanks when it reads text, so a path with a run of
// blanks, or one at its end, would reach export.cgi changed and never be
// found. Such a path is refused instead of being published wrong.
bool readsBackUnchanged(const std::string& path) {
    TiXmlElement element(kOutputDescElement);
    element.LinkEndChild(new TiXmlText(path.c_str()));
    TiXmlPrinter printer;
    element.Accept(&printer);
    TiXmlDocument parsed;
    parsed.Parse(printer.CStr(), nullptr, TIXML_ENCODING_UNKNOWN);
    const TiXmlElement* root = parsed.RootElement();
    const char* text = root != nullptr ? root->GetText() : nullptr;
    return !parsed.Error() && text != nullptr && path == text;
}

enum class Existing { nothing, blank, content, unusable };

// A file that holds nothing but white space (and perhaps a byte-order mark)
// has nothing to keep and is written anew like a missing one; TinyXML would
// refuse to load it.
Existing inspect(const std::string& file, std::string& error) {
    struct stat status;
    if (stat(file.c_str(), &status) != 0) {
        if (errno == ENOENT) return Existing::nothing;
        error = file + ": " + std::strerror(errno);
        return Existing::unusable;
    }
    if (!S_ISREG(status.st_mode)) {
        error = file + " is not a regular file";
        return Existing::unusable;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    if (!in || in.bad()) {
        error = "cannot read " + file;
        return Existing::unusable;
    }
    std::string text = bytes.str();
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text.find_first_not_of(" \t\r\n") == std::string::npos ? Existing::blank
                                                                  : Existing::content;
}

void startDocument(TiXmlDocument& document) {
    document.Clear();
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
}

}  // namespace

int checkExportPath(const std::string& path, std::string& error) {
    if (path.empty() || path[0] != '/') {
        error = "'" + path + "' is not an absolute path";
        return -1;
    }
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        error = path + ": " + std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = path + " is not a regular file";
        return -1;
    }
    return 1;
}

int publishExportPath(const std::string& path, std::string& error) {
    if (!readsBackUnchanged(path)) {
        error = "'" + path +
                "' would not read back unchanged from the XML file (blanks in a row or at "
                "the end)";
        return -1;
    }
    SystemInfoLock lock;
    if (!lock.isHeld()) {
        error = "cannot take the lock of " + std::string(kSystemInfoPath) +
                " (semaphore 0x500002; it belongs to the user of the device's processes)";
        return -1;
    }

    auto systemInfo = std::make_unique<XmlOperator>();
    TiXmlDocument document;
    switch (inspect(kSystemInfoPath, error)) {
        case Existing::unusable:
            return -1;
        case Existing::nothing:
        case Existing::blank:
            startDocument(document);
            break;
        case Existing::content: {
            if (systemInfo->openXml(kSystemInfoPath) != 1) {
                error = std::string(kSystemInfoPath) +
                        " is not well-formed XML; it is left as it is, repair or remove it";
                return -1;
            }
            document = systemInfo->getDocument();
            TiXmlElement* found = nullptr;
            if (systemInfo->findNode(document.RootElement(), kOutputDescElement, found) == 1) {
                if (systemInfo->setNodeTextValue(kOutputDescElement, path) == 1) return 1;
                error = std::string("cannot write ") + kSystemInfoPath;
                return -1;
            }
            break;
        }
    }

    TiXmlNode* root = document.RootElement();
    if (root == nullptr) root = document.InsertEndChild(TiXmlElement(kRootElement));
    TiXmlNode* element = root->InsertEndChild(TiXmlElement(kOutputDescElement));
    element->InsertEndChild(TiXmlText(path.c_str()));
    if (writeXmlFile(document, kSystemInfoPath) != 1) {
        error = std::string("cannot write ") + kSystemInfoPath;
        return -1;
    }
    return 1;
}
