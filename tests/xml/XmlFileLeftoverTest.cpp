#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "xml/XmlOperator.h"

using namespace testsupport;

namespace {

// A save killed or cut off by a power failure before its rename leaves its
// temporary file; the next save of the same file removes it, however young,
// unless a save in progress holds its lock.
TEST(XmlFileLeftovers, SaveRemovesOnlyUnheldTemporariesOfTheSameFile) {
    resetDeviceState();
    writeFile(kSystemInfoPath, "<r><outputDescFile>/x</outputDescFile></r>");
    struct Entry {
        const char* name;
        bool held;
        bool removed;
    };
    const Entry entries[] = {
        {".curr_sys_info.xml.tmp-Ab12Cd", false, true},    // left by a cut or killed save
        {".curr_sys_info.xml.tmp-Ef34Gh", true, false},    // a save in progress
        {".curr_sys_info.xml.tmp-toolong", false, false},  // not a temporary's name
        {".curr_sys_info.xml.backup", false, false},
        {".other.xml.tmp-Ab12Cd", false, false},  // another file's
    };
    std::vector<int> locks;
    for (const Entry& entry : entries) {
        std::string path = std::string("/home/") + entry.name;
        writeFile(path, "partial");
        if (entry.held) {
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(flock(fd, LOCK_EX), 0) << path;
            locks.push_back(fd);
        }
    }
    mkdir("/home/.curr_sys_info.xml.tmp-Dir123", 0755);

    XmlOperator xml;
    ASSERT_EQ(xml.openXml(kSystemInfoPath), 1);
    ASSERT_EQ(xml.setNodeTextValue(kOutputDescElement, ""), 1);

    for (const Entry& entry : entries) {
        EXPECT_EQ(fileExists(std::string("/home/") + entry.name), !entry.removed) << entry.name;
    }
    EXPECT_TRUE(fileExists("/home/.curr_sys_info.xml.tmp-Dir123"));
    for (int fd : locks) close(fd);
}

}  // namespace
