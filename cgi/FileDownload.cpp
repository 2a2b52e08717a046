// Hands the export file to the browser as an attachment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DeviceConstants.h"
#include "ExportRequest.h"
#include "log/DebugLog.h"

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The name goes into a header line between quotes and unescaped. A control
// byte there could end the line early and let a crafted file name inject
// headers, so those bytes become '_'; every other byte stays as it is.
std::string headerSafeName(std::string name) {
    for (char& byte : name) {
        unsigned char code = static_cast<unsigned char>(byte);
        if (code < 0x20 || code == 0x7F) byte = '_';
    }
    return name;
}

// Opens the export for reading, or gives null. Only a regular file is sent:
// a directory or a device published by mistake would give a header block
// with a broken or endless body, and a FIFO would block the open forever.
FILE* openExport(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

}  // namespace

int outputFile2Web(std::string path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return -1;
    std::string name = headerSafeName(path.substr(slash + 1));

    // Opened before anything is written: a file that went away since the
    // existence test (another request served and deleted it) leaves the
    // response empty instead of a header block with no body, which a browser
    // would save as an empty download. Once open, the file stays readable
    // even if it is deleted meanwhile.
    std::unique_ptr<FILE, FileCloser> file(openExport(path));
    if (!file) {
        writeDebugLog(kDebugLogPath, "@Ombrix::%s() open file[%s] ERROR!\n", "outputFile2Web",
                      path.c_str());
        return -1;
    }

    std::printf("Content-Disposition:attachment;filename= \"%s\"\n", name.c_str());
    std::puts("Content-Type:application/octet-stream \n");

    auto block = std::make_unique<char[]>(kCopyBlockSize);
    int result = -1;
    while (!std::feof(file.get())) {
        std::size_t count = std::fread(block.get(), 1, kCopyBlockSize, file.get());
        if (count == 0) {
            // A read error is not end of file and would never become one.
            if (std::ferror(file.get())) return -1;
            continue;
        }
        if (std::fwrite(block.get(), 1, count, stdout) != count) return -1;
        result = 1;
    }
    // The last blocks may still sit in the stream's buffer: the file was only
    // sent once they are written too.
    if (result == 1 && std::fflush(stdout) != 0) return -1;
    return result;
}
