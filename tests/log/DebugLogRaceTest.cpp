// The log writer against another process that deletes the log (its size
// rule) between the writer's two opens. The opens of this test program are
// wrapped at link time (tests/log/CMakeLists.txt) to let that happen.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "Process.h"
#include "log/DebugLog.h"

namespace {

// Set by the test: the exclusive create of the log finds it there, and then
// another process deletes it before the writer opens it again.
bool deleteAfterExclusiveOpen = false;
int deletions = 0;

}  // namespace

extern "C" {
int __real_open64(const char* path, int flags, ...);

int __wrap_open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    int fd = __real_open64(path, flags, mode);
    if (fd < 0 && errno == EEXIST && deleteAfterExclusiveOpen && (flags & O_EXCL) != 0 &&
        std::strcmp(path, kDebugLogPath) == 0) {
        deleteAfterExclusiveOpen = false;
        testsupport::ProcessResult removal =
            testsupport::runInChild([] { return unlink(kDebugLogPath) == 0 ? 0 : 1; });
        if (removal.exitStatus == 0) ++deletions;
        errno = EEXIST;
    }
    return fd;
}
}

namespace {

using DebugLogRace = testsupport::DeviceTest;

TEST_F(DebugLogRace, LogDeletedBetweenTheTwoOpensIsCreatedAgain) {
    writeDebugLog(kDebugLogPath, "before\n");
    deleteAfterExclusiveOpen = true;
    writeDebugLog(kDebugLogPath, "after the deletion\n");
    ASSERT_EQ(deletions, 1) << "the deletion was not injected";
    EXPECT_EQ(testsupport::logMessages(), std::vector<std::string>{"after the deletion"});
}

}  // namespace
