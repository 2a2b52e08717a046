// export-publish run as a process, the way the device's export process, the
// demo and an integrator's script use it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "Process.h"
#include "ipc/Semaphore.h"
#include "xml/XmlOperator.h"

using namespace testsupport;

namespace {

const std::string kPublisher = EXPORT_PUBLISH_PATH;

// Each test starts with the exports folder but without a system information file; a test that
// needs one writes it first.
class ExportPublishTest : public ExportsTest {
protected:
    // Returns the absolute path, the form the publisher demands. The name is used byte for byte,
    // so it may hold blanks, quotes or bytes that are not UTF-8.
    static std::string exportFile(const std::string& name, const std::string& bytes = "data") {
        std::string path = "/home/exports/" + name;
        writeFile(path, bytes);
        return path;
    }

    // Publishes an export into a system information file holding before,
    // which must then hold after.
    static void expectPublishes(const std::string& before, const std::string& after) {
        writeFile(kSystemInfoPath, before);
        auto result = run(kPublisher, {exportFile("report.dat")});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.errors, "");
        // Comparing the whole file also pins the indentation and every node that publishing should
        // leave alone.
        EXPECT_EQ(readFile(kSystemInfoPath), after);
    }
};

// What export.cgi will read: the text of the first outputDescFile.
std::string publishedPath() {
    XmlOperator systemInfo;
    // This start value survives when the query finds nothing to write, which keeps a missing
    // element apart from an empty one, the state after a download.
    std::string path = "(no element)";
    if (systemInfo.openXml(kSystemInfoPath) != 1) return "(not loadable)";
    systemInfo.queryNodeTextValue(kOutputDescElement, path);
    return path;
}

// Counts the node itself and all its descendants, at whatever depth. The ToElement check leaves
// out texts and comments whose value happens to equal the name.
int countElements(const TiXmlNode* node, const std::string& name) {
    int count = node->ToElement() != nullptr && name == node->Value() ? 1 : 0;
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
         child = child->NextSibling()) {
        count += countElements(child, name);
    }
    return count;
}

int countOutputDescElements() {
    TiXmlDocument document;
    // -1 keeps a file that cannot be loaded apart from one with no such element, which gives 0.
    if (!document.LoadFile(kSystemInfoPath)) return -1;
    return countElements(&document, kOutputDescElement);
}

TEST_F(ExportPublishTest, RefusesBadArgumentsWithoutTouchingTheSystemInfoFile) {
    // These files exist, so the rows that name them are refused for the path's text and not for a
    // missing file.
    exportFile("a.dat");
    exportFile("two  blanks.dat");
    exportFile("trailing.dat ");
    exportFile("caf\xE9.dat");  // Latin-1
    struct Row {
        std::vector<std::string> arguments;
        int exitStatus;
        const char* message;
    };
    // Status 2 stands for a wrong number of arguments, 1 for a single path that is refused.
    static const Row rows[] = {
        {{}, 2, "usage: export-publish PATH\n"},
        {{"/home/exports/a.dat", "/home/exports/a.dat"}, 2, "usage: export-publish PATH\n"},
        {{"exports/a.dat"}, 1, "export-publish: 'exports/a.dat' is not an absolute path\n"},
        {{""}, 1, "export-publish: '' is not an absolute path\n"},
        {{"/home/exports/missing.dat"},
         1,
         "export-publish: /home/exports/missing.dat: No such file or directory\n"},
        {{"/home/exports"}, 1, "export-publish: /home/exports is not a regular file\n"},
        // TinyXML would read these back with one blank, or none at the end.
        {{"/home/exports/two  blanks.dat"}, 1, "would not read back unchanged"},
        {{"/home/exports/trailing.dat "}, 1, "would not read back unchanged"},
        {{"/home/exports/caf\xE9.dat"},
         1,
         "export-publish: '/home/exports/caf\xE9.dat' is not UTF-8 text, which "
         "/home/curr_sys_info.xml cannot hold\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        auto result = run(kPublisher, row.arguments);
        EXPECT_EQ(result.exitStatus, row.exitStatus);
        // The message is searched for, not compared whole, so a row may give just the telling part
        // of it.
        EXPECT_NE(result.errors.find(row.message), std::string::npos) << result.errors;
        EXPECT_EQ(result.output, "");
        // No row may create the file, so this check holds for each row without a reset in between.
        EXPECT_FALSE(fileExists(kSystemInfoPath));
    }
}

TEST_F(ExportPublishTest, CreatesMissingFileThatExportCgiThenServes) {
    // Random bytes can include zeros and line ends, so the download below is checked as binary
    // data, not as text.
    std::string bytes = randomBytes(1000, 3);
    std::string path = exportFile("report.dat", bytes);

    auto result = run(kPublisher, {path});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(readFile(kSystemInfoPath),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
              "<sysInfo>\n"
              "    <outputDescFile>/home/exports/report.dat</outputDescFile>\n"
              "</sysInfo>\n");
    // The publisher has to leave the semaphore behind with value 1, free for the next process, and
    // with mode 0600.
    EXPECT_EQ(semaphoreState(kSystemInfoSemaphoreKey), kFreeDeviceLock);

    auto download = runExportCgi(nullptr);
    EXPECT_EQ(download.output, responseHeaders("report.dat", bytes.size()) + bytes);
    // Serving consumes the export: the file is deleted and the element emptied, though it stays in
    // the document.
    EXPECT_FALSE(fileExists(path));
    EXPECT_EQ(publishedPath(), "");
}

TEST_F(ExportPublishTest, AddsRootElementWhereNoneExists) {
    const std::string element =
        "<sysInfo>\n"
        "    <outputDescFile>/home/exports/report.dat</outputDescFile>\n"
        "</sysInfo>\n";
    // Without a declaration the file gets TinyXML's own; one that is there stays.
    for (const char* before : {"", " \n\t\r\n", "\xEF\xBB\xBF\n"}) {
        SCOPED_TRACE(before);
        expectPublishes(before, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n" + element);
    }
    for (const char* before :
         {"<?xml version=\"1.0\" ?>\n", "<?xml version=\"1.0\" ?>\n<!-- kept -->\n"}) {
        SCOPED_TRACE(before);
        // The new root goes after everything already there, here the declaration and the comment.
        expectPublishes(before, before + element);
    }
}

TEST_F(ExportPublishTest, AddsElementAndKeepsEveryOtherNode) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<!-- device state -->\n"
        "<sysInfo version=\"3\">\n";
    // The whole file is written anew with four blanks per level, so the two-blank and one-line
    // input changes its layout while names, attributes, texts and order stay. The new element
    // becomes the last child of the root.
    expectPublishes(head +
                        "  <device id=\"7\">pump</device>\n"
                        "  <network><ip>10.0.0.7</ip><mask>255.255.255.0</mask></network>\n"
                        "  <empty />\n"
                        "</sysInfo>\n",
                    head +
                        "    <device id=\"7\">pump</device>\n"
                        "    <network>\n"
                        "        <ip>10.0.0.7</ip>\n"
                        "        <mask>255.255.255.0</mask>\n"
                        "    </network>\n"
                        "    <empty />\n"
                        "    <outputDescFile>/home/exports/report.dat</outputDescFile>\n"
                        "</sysInfo>\n");
}

// First means first in document order: the element nested in export comes before the root's own
// child, so it gets the path and "second" stays. As a root exists, no declaration is added.
TEST_F(ExportPublishTest, SetsTheFirstExistingElementWhereverItIs) {
    expectPublishes(
        "<sysInfo><device>pump</device>"
        "<export><outputDescFile>/old/path.dat</outputDescFile></export>"
        "<outputDescFile>second</outputDescFile></sysInfo>",
        "<sysInfo>\n"
        "    <device>pump</device>\n"
        "    <export>\n"
        "        <outputDescFile>/home/exports/report.dat</outputDescFile>\n"
        "    </export>\n"
        "    <outputDescFile>second</outputDescFile>\n"
        "</sysInfo>\n");
}

TEST_F(ExportPublishTest, RepublishingReplacesThePathAndAddsNoElement) {
    std::string first = exportFile("first.dat", "first");
    std::string second = exportFile("second.dat", "second");

    EXPECT_EQ(run(kPublisher, {first}).exitStatus, 0);
    EXPECT_EQ(run(kPublisher, {second}).exitStatus, 0);
    EXPECT_EQ(publishedPath(), second);
    // publishedPath reads just the first element, so a second one added by mistake would show only
    // in this count.
    EXPECT_EQ(countOutputDescElements(), 1);

    // After a download the element is empty; the next export goes into it.
    auto download = runExportCgi(nullptr);
    EXPECT_NE(download.output.find("filename= \"second.dat\""), std::string::npos);
    EXPECT_EQ(publishedPath(), "");
    // The download removed second.dat alone; first.dat was never served and can be published
    // again.
    EXPECT_EQ(run(kPublisher, {first}).exitStatus, 0);
    EXPECT_EQ(publishedPath(), first);
    EXPECT_EQ(countOutputDescElements(), 1);
}

TEST_F(ExportPublishTest, RefusesFileThatIsNotWellFormedAndLeavesItUntouched) {
    // An element left open, an end tag that does not match, and text without any markup.
    static const char* const contents[] = {
        "<sysInfo><outputDescFile>",
        "<sysInfo></device></sysInfo>",
        "outputDescFile=/home/exports/report.dat\n",
    };
    // The export itself is valid, which leaves the system information file as the reason for the
    // refusal.
    std::string path = exportFile("report.dat");
    for (const char* before : contents) {
        SCOPED_TRACE(before);
        writeFile(kSystemInfoPath, before);
        auto result = run(kPublisher, {path});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.errors.find("/home/curr_sys_info.xml is not well-formed XML"),
                  std::string::npos)
            << result.errors;
        EXPECT_EQ(readFile(kSystemInfoPath), before);
    }
}

TEST_F(ExportPublishTest, NamesWithBlanksQuotesAndNonAsciiReachExportCgiUnchanged) {
    // The third name is split in two because a hex escape takes in all hex digits that follow it,
    // and the b and e after \x9C are hex digits.
    static const char* const names[] = {
        "report.dat",
        "my export.bin",
        "\xC3\x9C"
        "berblick.csv",
        "say \"hi\".txt",
        "a&b<c>'.dat",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The name doubles as the file's content, so each round serves different bytes and a
        // leftover from the round before would show.
        std::string path = exportFile(name, name);
        ASSERT_EQ(run(kPublisher, {path}).exitStatus, 0);
        // Characters such as & and < must be escaped in XML; reading the path back through the
        // parser shows that they survive both ways.
        EXPECT_EQ(publishedPath(), path);
        auto download = runExportCgi(nullptr);
        EXPECT_EQ(download.output, responseHeaders(name, std::strlen(name)) + name);
    }
}

TEST_F(ExportPublishTest, WaitsWhileAnotherProcessHoldsTheLock) {
    std::string path = exportFile("report.dat");
    Semaphore holder;
    holder.SemaphoreInit(kSystemInfoSemaphoreKey);
    ASSERT_EQ(holder.lock(), 0);

    Command publish;
    publish.program = kPublisher;
    publish.arguments = {path};
    // Started without waiting for its end: run() would block here, since this process holds the
    // lock the publisher needs.
    RunningProcess running(publish);
    // Gives the publisher time to reach the lock. On a slow machine it may not get there, but then
    // the file is still absent and the check passes, so the delay cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fileExists(kSystemInfoPath));
    ASSERT_EQ(holder.unlock(), 0);

    auto result = running.finish();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(publishedPath(), path);
}

TEST_F(ExportPublishTest, RefusesUserWithoutAccessToTheLock) {
    // The device's processes created the semaphore, for their own user only.
    Semaphore device;
    // Creating the semaphore from the test's own user gives it mode 0600, which shuts out nobody,
    // the user the publisher runs as below.
    ASSERT_EQ(device.SemaphoreInit(kSystemInfoSemaphoreKey), 0);
    std::string path = exportFile("report.dat");

    Command publish;
    publish.program = kPublisher;
    publish.arguments = {path};
    publish.asNobody = true;
    auto result = run(publish);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.errors.find("export-publish: cannot take the lock of "
                                 "/home/curr_sys_info.xml"),
              std::string::npos)
        << result.errors;
    // The lock comes before any write, so a refused user leaves no file behind.
    EXPECT_FALSE(fileExists(kSystemInfoPath));
}

}  // namespace
