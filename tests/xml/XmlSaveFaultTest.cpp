// The save under faults of the calls it makes, injected by link-time
// wrapping of this test program (tests/xml/CMakeLists.txt): a lock or a
// second descriptor that cannot be had, a temporary that cannot be made, an
// owner that cannot be given, a rename that fails, and looks at what the save
// and the read hold at their fsyncs, reads and rename.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Descriptors.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "util/FileDescriptor.h"
#include "xml/XmlOperator.h"

namespace {

struct Faults {
    int flockError = 0;             // the save's own blocking lock fails with it
    int secondDescriptorError = 0;  // the lock's second descriptor (F_DUPFD_CLOEXEC) fails with it
    int temporaryError = 0;         // mkostemp fails with it
    int ownerError = 0;             // fchown fails with it
    int renameError = 0;            // rename fails with it, after beforeRename
    int directorySyncError = 0;     // a directory's fsync fails with it
    std::function<void(const char* from, const char* to)> beforeRename;

    // How many calls were made to fail: a fault that its call no longer
    // meets must fail its test, not pass it unseen.
    int injected = 0;
    // What was fsynced, in order.
    std::vector<std::string> synced;
    // At every fsync, read and rename: how many looks were taken, and the
    // descriptors of files under /home that a program started at that moment
    // (by another thread of a device program) would have inherited.
    int looks = 0;
    std::vector<std::string> inherited;
};
Faults faults;

int inject(int error) {
    ++faults.injected;
    errno = error;
    return -1;
}

void lookAtDescriptors() {
    ++faults.looks;
    for (const std::string& descriptor : testsupport::inheritedDescriptors("/home/")) {
        faults.inherited.push_back(descriptor);
    }
}

}  // namespace

extern "C" {
int __real_flock(int fd, int operation);
int __real_fcntl64(int fd, int command, ...);
int __real_mkostemp64(char* pattern, int flags);
int __real_fchown(int fd, uid_t owner, gid_t group);
int __real_rename(const char* from, const char* to);
int __real_fsync(int fd);
std::size_t __real_fread(void* buffer, std::size_t size, std::size_t count, FILE* stream);

int __wrap_flock(int fd, int operation) {
    if (faults.flockError != 0 && operation == LOCK_EX) return inject(faults.flockError);
    return __real_flock(fd, operation);
}

int __wrap_fcntl64(int fd, int command, ...) {
    // Every command's argument is an int or a pointer; passed on as glibc does.
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (faults.secondDescriptorError != 0 && command == F_DUPFD_CLOEXEC) {
        return inject(faults.secondDescriptorError);
    }
    return __real_fcntl64(fd, command, argument);
}

int __wrap_mkostemp64(char* pattern, int flags) {
    if (faults.temporaryError != 0) return inject(faults.temporaryError);
    return __real_mkostemp64(pattern, flags);
}

int __wrap_fchown(int fd, uid_t owner, gid_t group) {
    if (faults.ownerError != 0) return inject(faults.ownerError);
    return __real_fchown(fd, owner, group);
}

int __wrap_rename(const char* from, const char* to) {
    lookAtDescriptors();
    if (faults.beforeRename) faults.beforeRename(from, to);
    if (faults.renameError != 0) return inject(faults.renameError);
    return __real_rename(from, to);
}

int __wrap_fsync(int fd) {
    lookAtDescriptors();
    faults.synced.push_back(testsupport::targetOf(fd));
    struct stat status {};
    if (faults.directorySyncError != 0 && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        return inject(faults.directorySyncError);
    }
    return __real_fsync(fd);
}

std::size_t __wrap_fread(void* buffer, std::size_t size, std::size_t count, FILE* stream) {
    lookAtDescriptors();
    return __real_fread(buffer, size, count, stream);
}
}

namespace {

using namespace testsupport;

const std::string kFile = "/home/info.xml";
const std::string kOriginal = "<r><a>1</a></r>";
const std::string kChanged = "<r>\n    <a>2</a>\n</r>\n";
const std::string kSaveFailed = "ERROR: XmlOperator::saveXml\t save file " + kFile + " error";

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_ino;
}

class XmlSaveFault : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        faults = Faults();
        writeFile(kFile, kOriginal);
    }
    void TearDown() override { faults = Faults(); }

    static int changeFile() {
        XmlOperator xml;
        if (xml.openXml(kFile) != 1) return -2;
        return xml.setNodeTextValue("a", "2");
    }
};

// The lock tells a save in progress from one that was killed: another save
// removes every temporary of the file that nobody holds. It must be held up
// to the rename, after the first descriptor was closed.
TEST_F(XmlSaveFault, TemporaryIsLockedUntilItsRename) {
    int probes = 0;
    faults.beforeRename = [&](const char* from, const char*) {
        ++probes;
        FileDescriptor other(open(from, O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(other.valid());
        EXPECT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), -1) << "the temporary is not locked";
        EXPECT_EQ(errno, EWOULDBLOCK);
    };
    EXPECT_EQ(changeFile(), 1);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(readFile(kFile), kChanged);
}

// A save under a fault of its temporary replaces the file by a rename
// (readers see the old document up to the rename and the new one after it),
// rewrites it in place, or fails and keeps the old file.
enum class Outcome { replaced, rewrittenInPlace, keptOld };

// Without the lock (ENOLCK) or the descriptor that keeps it (EMFILE) the
// save still replaces the file. A file that cannot be replaced, for reasons
// that last as long as its place (its directory, its name, its owner, its
// mount), is rewritten in place; a lack that this save met (room,
// descriptors, memory, the medium, a temporary gone before its rename) fails
// the save and keeps the old file whole.
TEST_F(XmlSaveFault, InPlaceOnlyWhereTheFileCannotBeReplaced) {
    struct Case {
        const char* what;
        int flockError;
        int secondDescriptorError;
        int temporaryError;
        int ownerError;
        int renameError;
        Outcome outcome;
    };
    const Case cases[] = {
        {"no lock", ENOLCK, 0, 0, 0, 0, Outcome::replaced},
        {"no second descriptor", 0, EMFILE, 0, 0, 0, Outcome::replaced},
        {"no descriptor for the temporary", 0, 0, EMFILE, 0, 0, Outcome::keptOld},
        {"no descriptor in the system", 0, 0, ENFILE, 0, 0, Outcome::keptOld},
        {"no memory for the temporary", 0, 0, ENOMEM, 0, 0, Outcome::keptOld},
        {"no room for the temporary", 0, 0, ENOSPC, 0, 0, Outcome::keptOld},
        {"no quota for the temporary", 0, 0, EDQUOT, 0, 0, Outcome::keptOld},
        {"medium failing", 0, 0, EIO, 0, 0, Outcome::keptOld},
        {"directory not writable", 0, 0, EACCES, 0, 0, Outcome::rewrittenInPlace},
        {"directory allows no new file", 0, 0, EPERM, 0, 0, Outcome::rewrittenInPlace},
        {"directory read-only, the file writable", 0, 0, EROFS, 0, 0, Outcome::rewrittenInPlace},
        {"name too long for the temporary", 0, 0, ENAMETOOLONG, 0, 0, Outcome::rewrittenInPlace},
        {"owner cannot be given", 0, 0, 0, EPERM, 0, Outcome::rewrittenInPlace},
        {"owner unknown here", 0, 0, 0, EINVAL, 0, Outcome::rewrittenInPlace},
        {"medium failing at the owner", 0, 0, 0, EIO, 0, Outcome::keptOld},
        {"file is a mount point", 0, 0, 0, 0, EBUSY, Outcome::rewrittenInPlace},
        {"file on another mount", 0, 0, 0, 0, EXDEV, Outcome::rewrittenInPlace},
        {"no room for the new entry", 0, 0, 0, 0, ENOSPC, Outcome::keptOld},
        {"temporary gone before its rename", 0, 0, 0, 0, ENOENT, Outcome::keptOld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        faults.flockError = c.flockError;
        faults.secondDescriptorError = c.secondDescriptorError;
        faults.temporaryError = c.temporaryError;
        faults.ownerError = c.ownerError;
        faults.renameError = c.renameError;
        std::vector<std::string> atRename;
        faults.beforeRename = [&](const char*, const char* to) {
            atRename.push_back(readFile(to));
        };
        const ino_t before = inodeOf(kFile);
        const bool kept = c.outcome == Outcome::keptOld;
        const bool replaced = c.outcome == Outcome::replaced;
        const bool renameTried = replaced || c.renameError != 0;

        EXPECT_EQ(changeFile(), kept ? -1 : 1);
        EXPECT_EQ(faults.injected, 1);
        EXPECT_EQ(atRename,
                  renameTried ? std::vector<std::string>{kOriginal} : std::vector<std::string>{});
        EXPECT_EQ(readFile(kFile), kept ? kOriginal : kChanged);
        EXPECT_EQ(inodeOf(kFile) != before, replaced);
        const std::set<std::string> entries =
            kept ? std::set<std::string>{"debugLog.txt", "info.xml"}
                 : std::set<std::string>{"info.xml"};
        EXPECT_EQ(entriesOf("/home"), entries);
        EXPECT_EQ(logMessages(),
                  kept ? std::vector<std::string>{kSaveFailed} : std::vector<std::string>{});
    }
}

// A file that a save creates is written in place; after a power cut it is
// only there if its directory entry is, which UBIFS keeps only once the
// directory is synced: the directory follows the file. A file that existed
// needs no sync of its directory.
TEST_F(XmlSaveFault, CreatedFileIsSyncedWithItsDirectory) {
    ASSERT_EQ(mkdir("/home/data", 0755), 0);
    ASSERT_EQ(symlink("data/target.xml", "/home/link.xml"), 0);
    struct Case {
        const char* what;
        std::string path;
        int temporaryError;
        std::vector<std::string> synced;
    };
    const Case cases[] = {
        {"new file", "/home/new.xml", 0, {"/home/new.xml", "/home"}},
        {"new file behind a symlink", "/home/link.xml", 0, {"/home/data/target.xml", "/home/data"}},
        {"existing file rewritten in place", kFile, EACCES, {kFile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        faults = Faults();
        faults.temporaryError = c.temporaryError;
        XmlOperator xml;
        EXPECT_EQ(xml.createXml(c.path), 1);
        EXPECT_EQ(faults.synced, c.synced);
        EXPECT_EQ(readFile(c.path), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n");
    }
    EXPECT_EQ(logMessages(), std::vector<std::string>{});
}

// The directory's fsync is what makes a rename, or a created file's entry,
// last: where it fails (a flash that lost its power: EIO) the save says so,
// though the new document is in place; a directory that cannot be synced
// (EINVAL) does not fail it.
TEST_F(XmlSaveFault, FailedDirectorySyncFailsTheSave) {
    faults.directorySyncError = EIO;
    XmlOperator created;
    EXPECT_EQ(created.createXml("/home/new.xml"), -1);
    XmlOperator xml;
    ASSERT_EQ(xml.openXml(kFile), 1);
    EXPECT_EQ(xml.setNodeTextValue("a", "2"), -1);
    EXPECT_EQ(faults.injected, 2);
    EXPECT_EQ(readFile(kFile), kChanged);
    EXPECT_EQ(logMessages(),
              (std::vector<std::string>{
                  "ERROR: XmlOperator::saveXml\t save file /home/new.xml error", kSaveFailed}));

    SetUp();
    faults = Faults();
    faults.directorySyncError = EINVAL;
    XmlOperator again;
    ASSERT_EQ(again.openXml(kFile), 1);
    EXPECT_EQ(again.setNodeTextValue("a", "2"), 1);
    EXPECT_EQ(readFile(kFile), kChanged);
}

// A device program that starts another one (fork and exec on another thread)
// while it reads or saves a file must hand the child none of the file's
// descriptors: neither the temporary's second descriptor, which would hold
// the temporary's lock (or a temporary already renamed or gone) for the
// child's whole life, nor the descriptor of the file being read or rewritten.
TEST_F(XmlSaveFault, NoDescriptorOfTheFileIsHandedToAProgramStartedMeanwhile) {
    struct Case {
        const char* what;
        int temporaryError;
    };
    const Case cases[] = {
        {"read and replaced", 0},
        {"read and rewritten in place", EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        faults.temporaryError = c.temporaryError;
        EXPECT_EQ(changeFile(), 1);
        // The read, the fsync of the file and, when it is replaced, the rename.
        EXPECT_GE(faults.looks, c.temporaryError == 0 ? 3 : 2);
        EXPECT_EQ(faults.inherited, std::vector<std::string>{});
        EXPECT_EQ(readFile(kFile), kChanged);
    }
}

// A file system that cannot reserve space (UBIFS on the device; ramfs here,
// mounted in the sandbox's own mount namespace) must still take an in-place
// rewrite of an existing file, also one that gets shorter: where the new
// text ends inside the old one, glibc's stand-in for fallocate reads the
// file.
TEST_F(XmlSaveFault, InPlaceRewriteWhereNoSpaceCanBeReserved) {
    const std::string folder = "/home/ramfs";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mount("ramfs", folder.c_str(), "ramfs", 0, nullptr), 0) << strerror(errno);
    const std::string file = folder + "/info.xml";
    writeFile(file, kOriginal + std::string(100, '\n'));
    faults.temporaryError = EACCES;
    {
        XmlOperator xml;
        ASSERT_EQ(xml.openXml(file), 1);
        EXPECT_EQ(xml.setNodeTextValue("a", "2"), 1);
    }
    EXPECT_EQ(readFile(file), kChanged);
    EXPECT_EQ(logMessages(), std::vector<std::string>{});
    umount(folder.c_str());
}

}  // namespace
