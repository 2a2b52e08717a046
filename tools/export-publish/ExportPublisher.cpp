#include "ExportPublisher.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DeviceConstants.h"
#include "ipc/Semaphore.h"
#include "ipc/SemaphoreLock.h"
#include "util/LibcHandles.h"
#include "xml/XmlElementSearch.h"
#include "xml/XmlFileReader.h"
#include "xml/XmlFileWriter.h"
#include "xml/XmlStorable.h"

namespace {

constexpr char kRootElement[] = "sysInfo";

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

// The bytes of the system information file: 1, 0 when there is no such
// file, -1 with the reason in error.
int readSystemInfo(std::string& bytes, std::string& error) {
    struct stat status;
    if (stat(kSystemInfoPath, &status) != 0) {
        if (errno == ENOENT) return 0;
        error = std::string(kSystemInfoPath) + ": " + std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = std::string(kSystemInfoPath) + " is not a regular file";
        return -1;
    }
    StdioFile file(std::fopen(kSystemInfoPath, "rbe"));  // "e": close-on-exec
    char block[4096];
    std::size_t count;
    while (file && (count = std::fread(block, 1, sizeof block, file.get())) > 0) {
        bytes.append(block, count);
    }
    if (!file || std::ferror(file.get())) {
        error = std::string("cannot read ") + kSystemInfoPath;
        return -1;
    }
    return 1;
}

// Nothing but white space, perhaps behind a byte-order mark: nothing to keep,
// and TinyXML would refuse to load it.
bool isBlank(std::string bytes) {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    return bytes.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The document to change: the file's, or a new one with a declaration where
// the file is missing or blank. 1, or -1 with the reason in error.
int loadSystemInfo(TiXmlDocument& document, std::string& error) {
    std::string bytes;
    int read = readSystemInfo(bytes, error);
    if (read == -1) return -1;
    if (read == 0 || isBlank(bytes)) {
        document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
        return 1;
    }
    if (parseXmlBytes(document, bytes, TIXML_ENCODING_UNKNOWN) != 1) {
        error = std::string(kSystemInfoPath) +
                " is not well-formed XML; it is left as it is, repair or remove it";
        return -1;
    }
    return 1;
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
    // The device's XML files are UTF-8; other bytes would make the file
    // unloadable, and the writer refuses to save it.
    if (!isStorableText(path.c_str())) {
        error = "'" + path + "' is not UTF-8 text, which " + kSystemInfoPath + " cannot hold";
        return -1;
    }
    if (!readsBackUnchanged(path)) {
        error = "'" + path +
                "' would not read back unchanged from the XML file (blanks in a row or at "
                "the end)";
        return -1;
    }
    // Unlike the CGI, which goes on whatever happens, the publisher must not
    // write the shared file without holding its lock.
    Semaphore semaphore;
    semaphore.SemaphoreInit(kSystemInfoSemaphoreKey);
    SemaphoreLock lock(&semaphore);
    if (!lock.held()) {
        error = "cannot take the lock of " + std::string(kSystemInfoPath) +
                " (semaphore 0x500002; it belongs to the user of the device's processes)";
        return -1;
    }

    TiXmlDocument document;
    if (loadSystemInfo(document, error) != 1) return -1;
    TiXmlElement* element = firstElementNamed(document.RootElement(), kOutputDescElement);
    if (element == nullptr) {
        TiXmlNode* root = document.RootElement();
        if (root == nullptr) root = document.InsertEndChild(TiXmlElement(kRootElement));
        element = root->InsertEndChild(TiXmlElement(kOutputDescElement))->ToElement();
    }
    element->Clear();
    element->LinkEndChild(new TiXmlText(path.c_str()));
    if (writeXmlFile(document, kSystemInfoPath) != 1) {
        error = std::string("cannot write ") + kSystemInfoPath;
        return -1;
    }
    return 1;
}
