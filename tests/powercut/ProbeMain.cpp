// powercut-probe DEVICE: shows scripts/powercut that its model of a power
// cut is in force. Writes block 0 ("F") and flushes it, then block 16 ("U")
// without a flush, both past the guest's page cache, and waits for the cut.
// After the cut the first must be on the disk and the second gone.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ConsoleMessages.h"
#include "ProgramStart.h"

namespace {

constexpr std::size_t kBlock = 4096;

bool writeBlock(int fd, char fill, off_t index) {
    void* data = nullptr;
    if (posix_memalign(&data, kBlock, kBlock) != 0) return false;
    std::memset(data, fill, kBlock);
    bool written = pwrite(fd, data, kBlock, index * static_cast<off_t>(kBlock)) ==
                   static_cast<ssize_t>(kBlock);
    std::free(data);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (!powercut::hasArguments(argc, 1, "powercut-probe DEVICE")) return 2;
    int fd = open(argv[1], O_RDWR | O_DIRECT | O_CLOEXEC);
    if (fd < 0 || !writeBlock(fd, 'F', 0) || fsync(fd) != 0 || !writeBlock(fd, 'U', 16)) {
        std::perror("powercut-probe");
        return 1;
    }
    std::printf("%s\n", powercut::kProbeWrittenMessage);
    std::fflush(stdout);
    pause();
    return 0;
}
