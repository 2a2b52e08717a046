// Saving an XML file: same bytes as TinyXML prints, never a half-written or
// lost file, and failures reported.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "xml/XmlOperator.h"

using namespace testsupport;

namespace {

struct stat statusOf(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status;
}

class XmlFileWriter : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        mkdir(dir.c_str(), 0755);
    }
    // A file mounted on file, then whatever is mounted on dir.
    void TearDown() override {
        umount(file.c_str());
        umount(dir.c_str());
    }
    const std::string dir = "/home/data";
    const std::string file = "/home/data/info.xml";
};

TEST_F(XmlFileWriter, KeepsByteOrderMarkAndTinyXmlForm) {
    writeFile(file, "\xEF\xBB\xBF<r><a>1</a><!-- c --></r>");
    XmlOperator xml;
    ASSERT_EQ(xml.openXml(file), 1);
    ASSERT_EQ(xml.setNodeTextValue("a", "2"), 1);
    EXPECT_EQ(readFile(file), "\xEF\xBB\xBF<r>\n    <a>2</a>\n    <!-- c -->\n</r>\n");
    EXPECT_EQ(entriesOf(dir), std::set<std::string>{"info.xml"});
}

TEST_F(XmlFileWriter, KeepsOwnerModeAndSymlink) {
    const std::string real = dir + "/real.xml";
    writeFile(real, "<r><a>1</a></r>");
    ASSERT_EQ(chown(real.c_str(), 1234, 4321), 0);
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.xml", file.c_str()), 0);

    XmlOperator xml;
    ASSERT_EQ(xml.openXml(file), 1);
    ASSERT_EQ(xml.setNodeTextValue("a", "2"), 1);

    struct stat link;
    ASSERT_EQ(lstat(file.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    struct stat saved = statusOf(real);
    EXPECT_EQ(saved.st_uid, 1234u);
    EXPECT_EQ(saved.st_gid, 4321u);
    EXPECT_EQ(saved.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(real), "<r>\n    <a>2</a>\n</r>\n");
}

TEST_F(XmlFileWriter, FullFileSystemKeepsOldFileAndReportsFailure) {
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0);
    const std::string original = "<r><a>1</a></r>";
    writeFile(file, original);
    writeFile(dir + "/filler", std::string(128 * 1024, 'f'));  // fills what is left

    XmlOperator xml;
    ASSERT_EQ(xml.openXml(file), 1);
    EXPECT_EQ(xml.setNodeTextValue("a", std::string(8192, 'x')), -1);
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(logMessages(), std::vector<std::string>{"ERROR: XmlOperator::saveXml\t save file " +
                                                      file + " error"});
    auto names = entriesOf(dir);
    EXPECT_EQ(names.size(), 2u) << "a temporary file was left behind";
}

TEST_F(XmlFileWriter, ReadOnlyFileSystemFailsAndCreateXmlHoldsOldDocument) {
    const std::string original = "<r><a>1</a></r>";
    writeFile(file, original);
    ASSERT_EQ(mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

    XmlOperator xml;
    EXPECT_EQ(xml.createXml(file), -1);
    std::string value;
    EXPECT_EQ(xml.queryNodeTextValue("a", value), 1);  // the old file, loaded again
    EXPECT_EQ(value, "1");
    EXPECT_EQ(xml.setNodeTextValue("a", "2"), -1);
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(logMessages(), (std::vector<std::string>{
                                 "ERROR: XmlOperator::saveXml\t save file " + file + " error",
                                 "ERROR: XmlOperator::saveXml\t save file " + file + " error"}));
}

// Found by fuzzing: TinyXML loads an unquoted attribute value byte by byte,
// but reads the quoted value it saves as UTF-8, where a cut character takes
// the closing quote along. Saving any change made the file unloadable.
TEST_F(XmlFileWriter, DocumentThatWouldNotLoadAgainIsNotSaved) {
    const std::string original = "<?xml version=\"1.0\" ?><r><e v=\xE2\xDD/><a>1</a></r>";
    writeFile(file, original);
    XmlOperator xml;
    ASSERT_EQ(xml.openXml(file), 1);
    EXPECT_EQ(xml.setNodeTextValue("a", "2"), -1);
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(logMessages(), std::vector<std::string>{"ERROR: XmlOperator::saveXml\t file " + file +
                                                      " would not load again, not saved"});
    EXPECT_EQ(entriesOf(dir), std::set<std::string>{"info.xml"});
}

// Removing every node is a change like any other, although the empty file
// that results does not load.
TEST_F(XmlFileWriter, DocumentWithoutAnyNodeIsSavedEmpty) {
    writeFile(file, "<r><a>1</a></r>");
    XmlOperator xml;
    ASSERT_EQ(xml.openXml(file), 1);
    EXPECT_EQ(xml.removeNode("r"), 1);
    EXPECT_EQ(readFile(file), "");
    EXPECT_TRUE(logMessages().empty());
}

TEST_F(XmlFileWriter, CreatesMissingFile) {
    XmlOperator xml;
    EXPECT_EQ(xml.createXml(file), 1);
    EXPECT_EQ(readFile(file), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n");
}

// Where the directory does not let us create the replacement, or the owner
// could not be kept on it, the file is rewritten in place instead.
TEST_F(XmlFileWriter, FallsBackToRewritingInPlace) {
    struct Case {
        const char* what;
        int directoryMode;
        uid_t fileOwner;
    };
    const Case cases[] = {
        {"directory not writable", 0755, 65534},
        {"owner cannot be kept", 0777, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetDeviceState();
        mkdir(dir.c_str(), 0755);
        chmod(dir.c_str(), c.directoryMode);
        writeFile(file, "<r><a>1</a></r>");
        chmod(file.c_str(), 0666);
        ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
        ino_t inode = statusOf(file).st_ino;
        writeFile("/home/debugLog.txt", "");
        chmod("/home/debugLog.txt", 0666);

        ChildProcess child([&](ChildProcess&) {
            if (!becomeNobody()) return 10;
            XmlOperator xml;
            if (xml.openXml(file) != 1) return 11;
            return xml.setNodeTextValue("a", "2") == 1 ? 0 : 12;
        });
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(readFile(file), "<r>\n    <a>2</a>\n</r>\n");
        EXPECT_EQ(statusOf(file).st_ino, inode);
        EXPECT_EQ(statusOf(file).st_uid, c.fileOwner);
        EXPECT_EQ(entriesOf(dir), std::set<std::string>{"info.xml"});
        EXPECT_TRUE(logMessages().empty());
    }
}

// Files that cannot be replaced by a rename are rewritten in place, as the
// device's contract has every save rewrite its file: a writable settings file
// bind-mounted into a read-only directory (a read-only root; no temporary can
// be made beside it), a file that is itself a mount point (nothing can be
// renamed over it), and names so long that the temporary's name would be
// too long.
TEST_F(XmlFileWriter, FileThatCannotBeReplacedIsRewrittenInPlace) {
    const std::string writable = "/home/writable.xml";
    const auto bindWritableFile = [&] {
        return mount(writable.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    const auto makeDirectoryReadOnly = [&] {
        return mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    };
    struct Case {
        const char* what;
        std::function<bool()> setUp;
        std::string saved;    // the path the save is given
        std::string written;  // where its bytes land
    };
    const Case cases[] = {
        {"writable file in a read-only directory",
         [&] { return makeDirectoryReadOnly() && bindWritableFile(); }, file, writable},
        {"file that is a mount point", bindWritableFile, file, writable},
        {"name of 244 bytes", [] { return true; }, dir + "/" + std::string(240, 'n') + ".xml", ""},
        {"name of 255 bytes", [] { return true; }, dir + "/" + std::string(251, 'n') + ".xml", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetDeviceState();
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        const std::string written = c.written.empty() ? c.saved : c.written;
        writeFile(c.saved, "<r><a>1</a></r>");
        writeFile(written, "<r><a>1</a></r>");
        ASSERT_TRUE(c.setUp()) << strerror(errno);
        const std::set<std::string> entries = entriesOf(dir);
        const ino_t inode = statusOf(written).st_ino;

        XmlOperator xml;
        ASSERT_EQ(xml.openXml(c.saved), 1);
        EXPECT_EQ(xml.setNodeTextValue("a", "2"), 1);
        EXPECT_EQ(readFile(written), "<r>\n    <a>2</a>\n</r>\n");
        EXPECT_EQ(statusOf(written).st_ino, inode);
        EXPECT_EQ(entriesOf(dir), entries) << "a temporary file was left behind";
        EXPECT_TRUE(logMessages().empty());
        TearDown();
    }
}

}  // namespace
