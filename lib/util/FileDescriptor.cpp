/*
 * Closes the held descriptor once and forgets its number, so repeated calls do nothing.
 */
#include "util/FileDescriptor.h"

#include <unistd.h>

void FileDescriptor::reset(int descriptor) {
    close();
    fd = descriptor;
}

bool FileDescriptor::close() {
    if (fd < 0) return true;
    int result = ::close(fd);
    fd = -1;
    return result == 0;
}
