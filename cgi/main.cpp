// export.cgi: started by the device's web server for one download request.
// Clears the requesting device's flag, sends the published export file as an
// attachment, deletes it and empties the published path. Always exits 0.
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DeviceConstants.h"
#include "ExportRequest.h"
#include "TerminationSignals.h"
#include "ipc/DeviceSegment.h"
#include "log/DebugLog.h"

namespace {

// The response leaves in writes of this size instead of one per 4 KiB: each
// write to the web server's pipe is a system call and a wake-up of the
// server. Together with the export's read buffer it is the memory that a
// large download touches and a small one does not (128 KiB more in all,
// measured by scripts/bench); the peak does not grow with the export's size.
constexpr std::size_t kResponseBufferSize = 128 * 1024;

// A pipe holds 64 KiB unless told otherwise: every flush of the response
// buffer would fill it, sleep until the server has read half, and write the
// rest. Grown to the buffer's size, one flush is one write and both sides
// run without waiting for each other (a 256 MiB download through a pipe took
// a quarter less time, see scripts/bench). The server keeps its
// back-pressure: a full pipe still stops us. Never shrunk; left as it is when
// standard output is no pipe or the user's pipe allowance is used up.
void fitResponsePipe() {
    int size = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (size >= 0 && static_cast<std::size_t>(size) < kResponseBufferSize) {
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(kResponseBufferSize));
    }
}

// A web server may start us with a standard descriptor closed. The log or the
// XML file would then be opened on it and the response written into it.
void keepStandardDescriptorsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
}

}  // namespace

int main() {
    // Before anything can wait: a web server's SIGABRT must end the request
    // without a core file from the start (TerminationSignals.h).
    takeServerAbortAsTermination();
    // Static: standard output uses it until the process has ended.
    static char responseBuffer[kResponseBufferSize];
    std::setvbuf(stdout, responseBuffer, _IOFBF, sizeof responseBuffer);
    // The process has one thread: no block of the download needs stdout's lock.
    __fsetlocking(stdout, FSETLOCKING_BYCALLER);
    keepStandardDescriptorsOpen();
    fitResponsePipe();
    // A browser that goes away must make the write fail, not end the process
    // before the file is deleted and the path emptied. SIGTERM and SIGHUP
    // keep their action until the response begins (outputFile2Web).
    std::signal(SIGPIPE, SIG_IGN);

    const char* referer = std::getenv("HTTP_REFERER");
    // A HEAD (a download manager or link checker asking what it would get)
    // is answered with the same header lines and changes nothing.
    const bool headersOnly = headersOnlyRequest(std::getenv("REQUEST_METHOD"));
    const ResponseBody body = headersOnly ? ResponseBody::omitted : ResponseBody::sent;

    // Opened on every request, whether it names a device or not.
    DeviceSegment deviceSegment;
    unsigned char device = 0;
    if (!headersOnly && readRefererDevice(referer, device) == 1) deviceSegment.clearFlag(device);

    std::string path;
    if (getOutputDescFileName(path) != 1) {
        writeDebugLog(kDebugLogPath, "@Ombrix::%s() get Output FileName ERROR!\n", "main");
    } else if (access(path.c_str(), F_OK) != 0) {
        writeDebugLog(kDebugLogPath, "@Ombrix::%s() FileName[%s] is NOT exist!\n", "main",
                      path.c_str());
    } else if (outputFile2Web(path, body) != 1) {
        writeDebugLog(kDebugLogPath, "@Ombrix::%s() Output FileName[%s] ERROR!\n", "main",
                      path.c_str());
    }

    // A HEAD leaves the export and its path for the download that follows.
    if (!headersOnly) {
        // unlink, not remove: a path that names a directory is never taken away.
        if (!path.empty()) unlink(path.c_str());
        setOutputDescFileName("");
    }
    std::fflush(stdout);
    return 0;
}
