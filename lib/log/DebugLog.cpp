#include "log/DebugLog.h"

#include <fcntl.h>
#include <sys/file.h>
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

// The log is not coordinated between processes (but for the repair of a
// torn append, below); keeping it small is the only housekeeping there is.
// The size is read as the device's 32-bit off_t.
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
// server's umask is. Opened for reading too, to look at its end; a log this
// process may only write to is appended to without that look.
int openForAppend(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        fchmod(fd, 0644);
        return fd;
    }
    if (errno != EEXIST) return -1;
    // O_CREAT again: another process's size rule may have deleted it since.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EACCES) return fd;
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// A power cut in the middle of an append can leave zeros at the end of the
// log on UBIFS: the file's new length reached the flash, the appended bytes
// did not (they travel in different journal heads). The log writers never
// write a zero byte, so zeros at the end can only be such a torn append, and
// they appear only while no writer runs. A line without line feed is the
// writer's choice and stays.
bool endsInZero(int fd) {
    const off_t end = lseek(fd, 0, SEEK_END);
    char last = '\n';
    return end > 0 && pread(fd, &last, 1, end - 1) == 1 && last == '\0';
}

// Cuts the zeros at the end off, so that the next line does not leave them
// in the middle of the log for good.
void cutZeroTail(int fd) {
    char chunk[4096];
    off_t keep = lseek(fd, 0, SEEK_END);
    while (keep > 0) {
        const off_t start =
            keep > static_cast<off_t>(sizeof chunk) ? keep - static_cast<off_t>(sizeof chunk) : 0;
        if (pread(fd, chunk, static_cast<std::size_t>(keep - start), start) != keep - start) return;
        off_t text = keep - start;
        while (text > 0 && chunk[text - 1] == '\0') --text;
        keep = start + text;
        if (text > 0) break;
    }
    // A log that cannot be cut gets the line after the zeros, as before.
    if (ftruncate(fd, keep) != 0) return;
}

// One write per line: other processes' lines land before or after it, never
// inside. Only the first writers after a torn append find zeros at the end;
// they take the file's lock and look again, so that no cut takes away a
// line another one appended meanwhile.
void appendLine(const std::string& path, const char* line, std::size_t length) {
    FileDescriptor file(openForAppend(path));
    if (!file.valid()) return;
    if (endsInZero(file.get())) {
        int locked;
        do {
            locked = flock(file.get(), LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0 && endsInZero(file.get())) cutZeroTail(file.get());
    }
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
