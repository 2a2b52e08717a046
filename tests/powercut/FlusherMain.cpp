// powercut-flusher DEVICE MILLISECONDS: for UBIFS in the power-cut VM.
// block2mtd, the VM's stand-in for flash, keeps written flash pages in the
// guest's page cache and never flushes the disk below, whereas flash is
// written when the write returns. Every MILLISECONDS this writes the pages
// out and flushes the disk (fsync of the block device), which bounds what a
// cut can take to the writes of the last few milliseconds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "ProgramStart.h"

int main(int argc, char** argv) {
    if (!powercut::hasArguments(argc, 2, "powercut-flusher DEVICE MILLISECONDS")) return 2;
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("powercut-flusher");
        return 1;
    }
    useconds_t pause = static_cast<useconds_t>(powercut::numberArgument(argv[2]) * 1000);
    for (;;) {
        fsync(fd);
        usleep(pause);
    }
}
