#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <string>

#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "xml/XmlOperator.h"

using namespace testsupport;

namespace {

void setAge(const std::string& path, std::time_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A save killed before its rename leaves its temporary file; a later save of
// the same file removes it once it is clearly not a save in progress.
TEST(XmlFileLeftovers, SaveRemovesOnlyOldTemporariesOfTheSameFile) {
    resetDeviceState();
    writeFile(kSystemInfoPath, "<r><outputDescFile>/x</outputDescFile></r>");
    struct Entry {
        const char* name;
        std::time_t age;
        bool removed;
    };
    const Entry entries[] = {
        {".curr_sys_info.xml.tmp-Ab12Cd", 120, true},    // left by a killed save
        {".curr_sys_info.xml.tmp-Ef34Gh", 5, false},     // a save in progress
        {".curr_sys_info.xml.tmp-toolong", 120, false},  // not a temporary's name
        {".curr_sys_info.xml.backup", 120, false},
        {".other.xml.tmp-Ab12Cd", 120, false},  // another file's
    };
    for (const Entry& entry : entries) {
        std::string path = std::string("/home/") + entry.name;
        writeFile(path, "partial");
        setAge(path, entry.age);
    }
    mkdir("/home/.curr_sys_info.xml.tmp-Dir123", 0755);
    setAge("/home/.curr_sys_info.xml.tmp-Dir123", 120);

    XmlOperator xml;
    ASSERT_EQ(xml.openXml(kSystemInfoPath), 1);
    ASSERT_EQ(xml.setNodeTextValue(kOutputDescElement, ""), 1);

    for (const Entry& entry : entries) {
        EXPECT_EQ(fileExists(std::string("/home/") + entry.name), !entry.removed) << entry.name;
    }
    EXPECT_TRUE(fileExists("/home/.curr_sys_info.xml.tmp-Dir123"));
}

}  // namespace
