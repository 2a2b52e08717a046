#include "log/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "DeviceConstants.h"
#include "util/Conversions.h"
#include "util/FileDescriptor.h"

namespace {

constexpr std::size_t kPrefixCapacity = 64;

// Keeps errno as the caller left it: logging must not disturb the error
// handling it reports on.
class ErrnoGuard {
public:
    ErrnoGuard() : saved(errno) {}
    ~ErrnoGuard() { errno = saved; }
    ErrnoGuard(const ErrnoGuard&) = delete;
    ErrnoGuard& operator=(const ErrnoGuard&) = delete;

private:
    int saved;
};

// The log is not coordinated between processes; keeping it small is the only
// housekeeping there is. The size is read as the device's 32-bit off_t.
void applySizeRule(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0 &&
        static_cast<std::int32_t>(status.st_size) > kDebugLogMaxSize) {
        unlink(path.c_str());
    }
}

// "[CGI][YYYY-MM-DD hh:mm:ss]  " in local time; returns its length.
int formatPrefix(char* prefix, std::size_t capacity) {
    std::time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
    int length = std::snprintf(prefix, capacity, "[CGI][%04d-%02d-%02d %02d:%02d:%02d]  ",
                               local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec);
    if (length < 0) return 0;
    return static_cast<std::size_t>(length) < capacity ? length : static_cast<int>(capacity) - 1;
}

// A log we create is readable by the maintenance tools whatever the web
// server's umask is.
int openForAppend(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        fchmod(fd, 0644);
        return fd;
    }
    if (errno != EEXIST) return -1;
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// One write per line: other processes' lines land before or after it, never inside.
void appendLine(const std::string& path, const char* line, std::size_t length) {
    FileDescriptor file(openForAppend(path));
    if (!file.valid()) return;
    ssize_t written;
    do {
        written = write(file.get(), line, length);
    } while (written < 0 && errno == EINTR);
    fsync(file.get());
}

}  // namespace

void writeDebugLog(const std::string& path, const char* format, ...) {
    ErrnoGuard keepErrno;
    applySizeRule(path);
    if (format == nullptr || format[0] == '\0') return;

    char line[kDebugLogLineBuffer];
    char prefix[kPrefixCapacity];
    int prefixLength = formatPrefix(prefix, sizeof prefix);
    std::memcpy(line, prefix, prefixLength);

    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line + prefixLength, kDebugLogLineBuffer - 1 - prefixLength, format, arguments);
    va_end(arguments);

    appendLine(path, line, std::strlen(line));
}

void writeDebugHexLog(const std::string& path, const unsigned char* data, int length) {
    ErrnoGuard keepErrno;
    applySizeRule(path);
    if (length == 0) return;

    char prefix[kPrefixCapacity];
    int prefixLength = formatPrefix(prefix, sizeof prefix);
    const std::size_t count = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::string line(prefixLength + 2 * count + 1, '\n');
    std::memcpy(line.data(), prefix, prefixLength);
    writeHexBytes(data, count, line.data() + prefixLength);
    appendLine(path, line.data(), line.size());
}

void debugPrint(const char* format, ...) {
    char buffer[kDebugLogLineBuffer];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    std::printf("%s", buffer);
}
