// Linked into powercut-workload and powercut-flash-save with
// -Wl,--wrap=fsync,--wrap=fdatasync,--wrap=rename: every call of the program
// and of the device code it links (XmlOperator's save) goes through these, which mark the save's
// phases around the real calls.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SavePhases.h"

extern "C" {

int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_rename(const char* from, const char* to);

// A regular file's fsync is the save's data going out (the temporary file,
// or the file itself for a save in place); a directory's is the rename's.
// fdatasync too: a save may use either.
static int markedSync(int (*sync)(int), int fd) {
    struct stat status;
    bool directory = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    if (!directory) powercut::savePhase("written");
    int result = sync(fd);
    powercut::savePhase(directory ? "dirsynced" : "fsynced");
    return result;
}

int __wrap_fsync(int fd) { return markedSync(__real_fsync, fd); }

int __wrap_fdatasync(int fd) { return markedSync(__real_fdatasync, fd); }

int __wrap_rename(const char* from, const char* to) {
    int result = __real_rename(from, to);
    powercut::savePhase("renamed");
    return result;
}
}
