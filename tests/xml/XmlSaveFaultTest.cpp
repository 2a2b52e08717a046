// The save under faults of the calls it makes, injected by link-time
// wrapping of this test program (tests/xml/CMakeLists.txt): a lock or a
// second descriptor that cannot be had, a temporary that cannot be made, and
// a look at the temporary just before its rename.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "util/FileDescriptor.h"
#include "xml/XmlOperator.h"

namespace {

struct Faults {
    int flockError = 0;      // the save's own blocking lock fails with it
    int dupError = 0;        // dup fails with it
    int temporaryError = 0;  // mkostemp fails with it
    std::function<void(const char* from, const char* to)> beforeRename;
};
Faults faults;

}  // namespace

extern "C" {
int __real_flock(int fd, int operation);
int __real_dup(int fd);
int __real_mkostemp64(char* pattern, int flags);
int __real_rename(const char* from, const char* to);

int __wrap_flock(int fd, int operation) {
    if (faults.flockError != 0 && operation == LOCK_EX) {
        errno = faults.flockError;
        return -1;
    }
    return __real_flock(fd, operation);
}

int __wrap_dup(int fd) {
    if (faults.dupError != 0) {
        errno = faults.dupError;
        return -1;
    }
    return __real_dup(fd);
}

int __wrap_mkostemp64(char* pattern, int flags) {
    if (faults.temporaryError != 0) {
        errno = faults.temporaryError;
        return -1;
    }
    return __real_mkostemp64(pattern, flags);
}

int __wrap_rename(const char* from, const char* to) {
    if (faults.beforeRename) faults.beforeRename(from, to);
    return __real_rename(from, to);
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
// save still replaces the file. Only a directory that lets the save create
// no file leaves the in-place rewrite; a temporary that fails for lack of
// descriptors or room fails the save.
TEST_F(XmlSaveFault, InPlaceOnlyWhereTheDirectoryAllowsNoTemporary) {
    struct Case {
        const char* what;
        int flockError;
        int dupError;
        int temporaryError;
        Outcome outcome;
    };
    const Case cases[] = {
        {"no lock", ENOLCK, 0, 0, Outcome::replaced},
        {"no second descriptor", 0, EMFILE, 0, Outcome::replaced},
        {"no descriptor for the temporary", 0, 0, EMFILE, Outcome::keptOld},
        {"no room for the temporary", 0, 0, ENOSPC, Outcome::keptOld},
        {"no quota for the temporary", 0, 0, EDQUOT, Outcome::keptOld},
        {"directory not writable", 0, 0, EACCES, Outcome::rewrittenInPlace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        faults = Faults();
        faults.flockError = c.flockError;
        faults.dupError = c.dupError;
        faults.temporaryError = c.temporaryError;
        std::vector<std::string> atRename;
        faults.beforeRename = [&](const char*, const char* to) {
            atRename.push_back(readFile(to));
        };
        const ino_t before = inodeOf(kFile);
        const bool kept = c.outcome == Outcome::keptOld;
        const bool replaced = c.outcome == Outcome::replaced;

        EXPECT_EQ(changeFile(), kept ? -1 : 1);
        EXPECT_EQ(atRename,
                  replaced ? std::vector<std::string>{kOriginal} : std::vector<std::string>{});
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
