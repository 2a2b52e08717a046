#include "RoundJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/LibcHandles.h"

namespace powercut {

namespace {

// One sector per writer: a sector reaches the disk whole.
constexpr std::size_t kSlotSize = 512;

// O_DIRECT needs a buffer aligned to the sector size.
MallocedMemory<char> sectorBuffer() {
    void* data = nullptr;
    if (posix_memalign(&data, kSlotSize, kSlotSize) != 0) return nullptr;
    std::memset(data, 0, kSlotSize);
    return MallocedMemory<char>(static_cast<char*>(data));
}

off_t slotOffset(Writer writer) { return static_cast<off_t>(writer) * kSlotSize; }

// A journal inside a larger device: its offset, a multiple of the sector size.
off_t offsetOf(const std::string& path, std::string& file) {
    std::size_t at = path.rfind('@');
    file = at == std::string::npos ? path : path.substr(0, at);
    if (at == std::string::npos) return 0;
    off_t offset = static_cast<off_t>(std::strtoull(path.c_str() + at + 1, nullptr, 10));
    return offset % static_cast<off_t>(kSlotSize) == 0 ? offset : -1;
}

// Repeats a read or write of a slot that a signal interrupted before it
// moved anything.
template <typename Transfer>
ssize_t untilNotInterrupted(Transfer transfer) {
    ssize_t moved;
    do {
        moved = transfer();
    } while (moved < 0 && errno == EINTR);
    return moved;
}

}  // namespace

RoundJournal::RoundJournal(const std::string& path) {
    // On the VM's journal disk the guest's page cache is bypassed: a record
    // is in the host's page cache, which a cut of the VM does not touch, when
    // the write returns. No flush: it would make the host sync its disk for
    // every record. A regular file (tests on the build machine, where
    // processes are killed, not the power) needs neither.
    std::string file;
    offset = offsetOf(path, file);
    if (offset < 0) return;
    struct stat status;
    int flags = O_RDWR | O_CLOEXEC;
    if (stat(file.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) flags |= O_DIRECT;
    fd = open(file.c_str(), flags);
}

RoundJournal::~RoundJournal() {
    if (fd >= 0) close(fd);
}

int RoundJournal::record(Writer writer, const Progress& progress) {
    auto buffer = sectorBuffer();
    if (!buffer) return -1;
    std::snprintf(buffer.get(), kSlotSize, "%u %u %s %u\n", progress.begun, progress.finished,
                  progress.phase.c_str(), progress.seen);
    ssize_t written = untilNotInterrupted(
        [&] { return pwrite(fd, buffer.get(), kSlotSize, offset + slotOffset(writer)); });
    return written == static_cast<ssize_t>(kSlotSize) ? 1 : -1;
}

int RoundJournal::read(Writer writer, Progress& progress) {
    auto buffer = sectorBuffer();
    if (!buffer) return -1;
    ssize_t got = untilNotInterrupted(
        [&] { return pread(fd, buffer.get(), kSlotSize, offset + slotOffset(writer)); });
    if (got != static_cast<ssize_t>(kSlotSize)) return -1;
    buffer.get()[kSlotSize - 1] = '\0';
    progress = Progress{};
    if (buffer.get()[0] == '\0') return 1;
    char phase[16] = "";
    int fields = std::sscanf(buffer.get(), "%u %u %15s %u", &progress.begun, &progress.finished,
                             phase, &progress.seen);
    if (fields != 4) return -1;
    progress.phase = phase;
    return 1;
}

}  // namespace powercut
