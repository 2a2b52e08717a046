// powercut-flusher DEVICE MILLISECONDS: for UBIFS in the power-cut VM.
// block2mtd, the VM's stand-in for flash, keeps written flash pages in the
// guest's page cache and never flushes the disk below, whereas flash is
// written when the write returns. Every MILLISECONDS this writes the pages
// out and flushes the disk (fsync of the block device), which bounds what a
// cut can take to the writes of the last few milliseconds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: powercut-flusher DEVICE MILLISECONDS\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("powercut-flusher");
        return 1;
    }
    useconds_t pause = static_cast<useconds_t>(std::strtoul(argv[2], nullptr, 10) * 1000);
    for (;;) {
        fsync(fd);
        usleep(pause);
    }
}
