// Hands the export file to the browser as an attachment.
#include <stdio_ext.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DeviceConstants.h"
#include "ExportRequest.h"
#include "TerminationSignals.h"
#include "log/DebugLog.h"
#include "util/LibcHandles.h"

namespace {

// The export file is read in chunks of this size; fread hands them on in
// blocks. Fewer, larger reads keep the copy close to what cat does. With the
// 128 KiB response buffer this is all the memory a download holds, whatever
// the file's size.
constexpr std::size_t kReadBufferSize = 64 * 1024;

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

}  // namespace

int outputFile2Web(std::string path, ResponseBody body) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return -1;
    std::string name = headerSafeName(path.substr(slash + 1));

    // Declared before the file, so that it is released after the file is closed.
    // Left uninitialised: only the part that a small file fills is touched.
    std::unique_ptr<char[]> readBuffer(new char[kReadBufferSize]);
    auto block = std::make_unique<char[]>(kCopyBlockSize);
    StdioFile file(std::fopen(path.c_str(), "rbe"));  // "e": close-on-exec
    if (!file) {
        writeDebugLog(kDebugLogPath, "@Ombrix::%s() open file[%s] ERROR!\n", "outputFile2Web",
                      path.c_str());
        return -1;
    }
    // The length is stated before the first byte, so that a client can tell a
    // body cut short from a whole file. Something that is no regular file (a
    // directory) has no such length and gets no response at all: the web
    // server then reports an error instead of a complete, empty download.
    struct stat status;
    if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) return -1;

    // Up to here a SIGTERM, SIGHUP or server's SIGABRT ends the request and
    // the export stays published: nothing has been sent. From the first byte on the request
    // must reach its clean-up, so the header lines leave at once instead of
    // with the first buffer of the body.
    const std::string headerLines = "Content-Disposition:attachment;filename= \"" + name +
                                    "\"\nContent-Type:application/octet-stream \nContent-Length: " +
                                    std::to_string(static_cast<long long>(status.st_size)) + "\n\n";
    if (startResponse(headerLines) != 1) return -1;
    if (body == ResponseBody::omitted) return 1;

    std::setvbuf(file.get(), readBuffer.get(), _IOFBF, kReadBufferSize);
    // One thread only: the stream's lock would be taken twice per block for nothing.
    __fsetlocking(file.get(), FSETLOCKING_BYCALLER);

    // Exactly the stated length is sent: a file that grows meanwhile is cut
    // there, one that shrinks ends the copy early and fails it.
    off_t remaining = status.st_size;
    int result = -1;
    while (remaining > 0 && !std::feof(file.get())) {
        std::size_t wanted = remaining < static_cast<off_t>(kCopyBlockSize)
                                 ? static_cast<std::size_t>(remaining)
                                 : kCopyBlockSize;
        std::size_t count = std::fread(block.get(), 1, wanted, file.get());
        if (count == 0) {
            // A read error is not end of file and would never become one.
            if (std::ferror(file.get())) return -1;
            continue;
        }
        if (std::fwrite(block.get(), 1, count, stdout) != count) return -1;
        remaining -= static_cast<off_t>(count);
        result = 1;
    }
    if (remaining != 0) return -1;
    // The last blocks may still sit in the stream's buffer: the file was only
    // sent once they are written too.
    if (result == 1 && std::fflush(stdout) != 0) return -1;
    return result;
}
