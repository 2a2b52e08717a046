// export.cgi under faults of its surroundings: standard output closed, full
// or going away mid-download, an export that is no file or vanishes, a full
// /home, no /home at all. Every case ends with exit status 0 and the
// request's clean-up done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DeviceConstants.h"
#include "DeviceFixtures.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "Process.h"
#include "TestTargets.h"
#include "log/DebugLog.h"

using namespace testsupport;

namespace {

const std::string kExport = "/home/exports/report.bin";
const std::string kDownloadFailed = "@Ombrix::main() Output FileName[" + kExport + "] ERROR!";
const std::string kOpenFailed = "@Ombrix::outputFile2Web() open file[" + kExport + "] ERROR!";
const std::string kSaveFailed =
    "ERROR: XmlOperator::saveXml\t save file /home/curr_sys_info.xml error";

std::string asanOptionsWith(const char* extra) {
    const char* current = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (current ? std::string(current) + ":" : "") + extra;
}

class ExportFault : public ExportsTest {
protected:
    std::string publishExport(std::size_t size) {
        std::string content = randomBytes(size, 3);
        writeFile(kExport, content);
        writeFile(kSystemInfoPath, systemInfoXml(kExport));
        return content;
    }

    // The clean-up of every request: the export gone, the path emptied, the
    // rest of the system information file kept.
    void expectCleanedUp() {
        EXPECT_FALSE(fileExists(kExport));
        EXPECT_EQ(publishedText(), "");
        EXPECT_TRUE(systemInfoIsIntact(readFile(kSystemInfoPath)));
    }

    // A request that ended normally without a response, then cleaned up.
    void expectNothingSentAndCleanedUp(const ProcessResult& result) {
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        expectCleanedUp();
    }
};

TEST_F(ExportFault, ClosedStandardDescriptorsAreNotTakenOverByFiles) {
    struct Case {
        const char* name;
        std::vector<int> closed;
    };
    for (const Case& c : {Case{"standard output", {1}}, Case{"all three", {0, 1, 2}}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::string content = publishExport(3000);
        Command command;
        command.inChild = [&] {
            for (int fd : c.closed) close(fd);
            return true;
        };
        expectNothingSentAndCleanedUp(run(command));
        // The response went to /dev/null, not into a file the CGI opened.
        EXPECT_TRUE(logMessages().empty());
        EXPECT_EQ(entriesOf("/home"), (std::set<std::string>{"curr_sys_info.xml", "exports"}));
        EXPECT_EQ(readFile(kSystemInfoPath).find("Content-Disposition"), std::string::npos);
    }
}

TEST_F(ExportFault, FullStandardOutputFailsTheDownloadAndCleansUp) {
    // Small enough to sit in the stream's buffer until the end, and large.
    for (std::size_t size : {100u, 100000u}) {
        SCOPED_TRACE(size);
        SetUp();
        publishExport(size);
        Command command;
        command.inChild = [] {
            int full = open("/dev/full", O_WRONLY);
            return full >= 0 && dup2(full, STDOUT_FILENO) == STDOUT_FILENO;
        };
        ProcessResult result = run(command);
        EXPECT_EQ(result.exitStatus, 0);
        expectCleanedUp();
        EXPECT_EQ(logMessages(), std::vector<std::string>{kDownloadFailed});
    }
}

// A browser that goes away closes the pipe: the write fails, and the request
// still ends normally, deletes the file and empties the element.
TEST_F(ExportFault, BrowserGoingAwayMidDownloadDoesNotStopTheCleanUp) {
    std::string content = publishExport(1 << 20);
    RunningProcess running{Command{}};
    ASSERT_GT(running.pid(), 0);

    // Read the headers and a little of the body, then go away.
    const std::string headers = responseHeaders("report.bin", content.size());
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    while (received.size() < headers.size() + 4096 && std::chrono::steady_clock::now() < deadline) {
        if (!waitReadable(running.outputFd(), 100)) continue;
        ssize_t count = read(running.outputFd(), buffer, sizeof buffer);
        if (count <= 0) break;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    running.closeOutput();
    ASSERT_GE(received.size(), headers.size() + 4096);
    EXPECT_EQ(received, (headers + content).substr(0, received.size()));

    EXPECT_EQ(running.finish().exitStatus, 0) << "128 + n: ended by signal n";
    expectCleanedUp();
    EXPECT_EQ(logMessages(), std::vector<std::string>{kDownloadFailed});
}

// Another request served and deleted the export between this request's
// existence test and its open: nothing is sent, as when it was missing.
TEST_F(ExportFault, ExportRemovedAfterTheExistenceTestSendsNothing) {
    publishExport(2000);
    Command command;
    command.program = EXPORT_CGI_DYNAMIC;
    command.environment = {std::string("LD_PRELOAD=") + EXPORT_FILE_FAULTS_LIBRARY,
                           "EXPORT_FAULT_REMOVE=" + kExport,
                           asanOptionsWith("verify_asan_link_order=0")};
    expectNothingSentAndCleanedUp(run(command));
    EXPECT_EQ(logMessages(), (std::vector<std::string>{kOpenFailed, kDownloadFailed}));
}

// A server that stops the request just after its handlers were installed and
// before the header lines were written: nothing was sent, so the request
// ends as the signal's default action would (a SIGABRT as SIGTERM's, without
// a core file) and the export stays published for the next click. A signal
// the server started the request with ignored or blocked leaves it alone
// there too: the download goes on whole.
TEST_F(ExportFault, TerminationBeforeTheHeadersLeaveKeepsTheExport) {
    struct Case {
        int signal;
        SignalAtStart how;
        int endedBy;  // 0: not ended, a whole download
    };
    const Case cases[] = {
        {SIGTERM, SignalAtStart::asUsual, SIGTERM},  // lighttpd, a server stopping
        {SIGHUP, SignalAtStart::asUsual, SIGHUP},    // a hang-up
        {SIGABRT, SignalAtStart::asUsual, SIGTERM},  // civetweb: and no core file
        {SIGHUP, SignalAtStart::ignored, 0},         // nohup
        {SIGHUP, SignalAtStart::blocked, 0},         // a server that left it blocked
        {SIGABRT, SignalAtStart::ignored, 0},        // ignored by civetweb's parent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << strsignal(c.signal)
                     << (c.how == SignalAtStart::ignored   ? ", ignored at start"
                         : c.how == SignalAtStart::blocked ? ", blocked at start"
                                                           : ""));
        SetUp();
        std::string content = publishExport(3000);
        Command command;
        command.program = EXPORT_CGI_DYNAMIC;
        // Sent once SIGTERM's handler is installed: one ignored or blocked
        // has none.
        command.environment = {std::string("LD_PRELOAD=") + EXPORT_FILE_FAULTS_LIBRARY,
                               "EXPORT_FAULT_SIGNAL=" + std::to_string(c.signal) + ":" +
                                   std::to_string(c.endedBy == 0 ? SIGTERM : c.signal),
                               asanOptionsWith("verify_asan_link_order=0")};
        command.inChild = [c] { return withoutCoreFiles() && setSignalAtStart(c.signal, c.how); };
        ProcessResult result = run(command);
        if (c.endedBy != 0) {
            expectEndedBySignalKeepingTheExport(result, c.endedBy, kExport, content);
        } else {
            EXPECT_EQ(result.exitStatus, 0);
            EXPECT_TRUE(result.output == responseHeaders("report.bin", content.size()) + content);
            expectCleanedUp();
            EXPECT_TRUE(logMessages().empty());
        }
    }
}

// An abort() of export.cgi's own before the response still ends it by
// SIGABRT (with a core file where they are written): it is no server's
// request to stop, and nothing was sent.
TEST_F(ExportFault, OwnAbortBeforeTheResponseIsStillAnAbort) {
    std::string content = publishExport(3000);
    Command command;
    command.program = EXPORT_CGI_DYNAMIC;
    command.environment = {std::string("LD_PRELOAD=") + EXPORT_FILE_FAULTS_LIBRARY,
                           "EXPORT_FAULT_ABORT=" + kExport,
                           asanOptionsWith("verify_asan_link_order=0")};
    command.inChild = withoutCoreFiles;
    expectEndedBySignalKeepingTheExport(run(command), SIGABRT, kExport, content);
}

// The export is still being written, or cut, while it is sent: exactly the
// length stated in the header line is sent of a file that grows, and a file
// that shrinks below it ends the copy as a failed download (the client sees a
// body short of the stated length).
TEST_F(ExportFault, ExactlyTheStatedLengthIsSentOfAFileThatChangesDuringTheCopy) {
    struct Case {
        const char* what;
        std::size_t newSize;
        std::size_t sent;
        bool failed;
    };
    // No multiple of the copy's 512-byte block: a copy that asks for whole
    // blocks would send up to 511 bytes more of a file that grew.
    constexpr std::size_t kSize = (1 << 20) + 7;
    const Case cases[] = {
        {"grows", kSize + 100000, kSize, false},
        {"shrinks", 300000, 300000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::string content = publishExport(kSize);
        Command command;
        command.program = EXPORT_CGI_DYNAMIC;
        command.environment = {std::string("LD_PRELOAD=") + EXPORT_FILE_FAULTS_LIBRARY,
                               "EXPORT_FAULT_RESIZE=" + std::to_string(c.newSize) + ":" + kExport,
                               asanOptionsWith("verify_asan_link_order=0")};
        ProcessResult result = run(command);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_TRUE(result.output ==
                    responseHeaders("report.bin", kSize) + content.substr(0, c.sent))
            << "sent " << result.output.size() << " bytes";
        expectCleanedUp();
        EXPECT_EQ(logMessages(), c.failed ? std::vector<std::string>{kDownloadFailed}
                                          : std::vector<std::string>{});
    }
}

// Mounts a small file system over a path for one test, in this test
// process's own mount namespace; unmounted when the owner goes. Empty when
// the mount failed.
struct Unmount {
    void operator()(const char* path) const { umount2(path, MNT_DETACH); }
};
std::unique_ptr<const char, Unmount> mountSmall(const char* path, const char* size) {
    std::string options = std::string("size=") + size + ",mode=0755";
    if (mount("tmpfs", path, "tmpfs", 0, options.c_str()) != 0) return nullptr;
    return std::unique_ptr<const char, Unmount>(path);
}

// Fills the file system of path until nothing more can be written.
void fillUp(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    for (int i = 0; i < 100000 && write(fd, block.data(), block.size()) > 0; ++i) {
    }
    close(fd);
}

TEST_F(ExportFault, FullHomeKeepsTheOldSystemInfoFileAndLogsTheFailedSave) {
    auto home = mountSmall("/home", "256k");
    ASSERT_TRUE(home);
    mkdir("/home/exports", 0755);
    // The exports live on a file system of their own, so deleting one frees
    // nothing on /home.
    auto exports = mountSmall("/home/exports", "1m");
    ASSERT_TRUE(exports);
    std::string content = publishExport(3000);
    writeDebugLog(kDebugLogPath, "before /home filled up\n");
    const std::string before = readFile(kSystemInfoPath);
    fillUp("/home/filler");

    ProcessResult result = runExportCgi(nullptr);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, responseHeaders("report.bin", content.size()) + content);
    EXPECT_FALSE(fileExists(kExport));
    EXPECT_EQ(readFile(kSystemInfoPath), before);
    std::vector<std::string> messages = logMessages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "before /home filled up");
    for (std::size_t i = 1; i < messages.size(); ++i) EXPECT_EQ(messages[i], kSaveFailed);
    // No half-written temporary file stays behind.
    EXPECT_EQ(entriesOf("/home"),
              (std::set<std::string>{"curr_sys_info.xml", "debugLog.txt", "exports", "filler"}));

    // With room again, the next request empties the stale path.
    unlink("/home/filler");
    result = runExportCgi(nullptr);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(publishedText(), "");
    EXPECT_TRUE(systemInfoIsIntact(readFile(kSystemInfoPath)));
}

// The directory of the log (and of the system information file) does not
// exist: the request runs in a root without /home.
TEST_F(ExportFault, MissingLogDirectoryLosesTheLinesButNotTheRequest) {
    if (kTargetEmulator[0] != nullptr) {
        // The emulator shows the target's own /lib and /usr in their place, so
        // a root assembled from the system folders cannot start it.
        GTEST_SKIP() << "needs the build host's own system folders";
    }
    const std::string root = "/home/root-without-home";
    const std::string cgiDirectory =
        std::string(kExportCgiPath).substr(0, std::string(kExportCgiPath).rfind('/'));
    std::vector<std::string> bound;
    mkdir(root.c_str(), 0755);
    namespace fs = std::filesystem;
    for (const char* top :
         {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/usr", "/etc", "/proc", "/dev"}) {
        std::error_code error;
        fs::file_status status = fs::symlink_status(top, error);
        if (!fs::exists(status)) continue;
        std::string inside = root + top;
        if (fs::is_symlink(status)) {
            fs::create_symlink(fs::read_symlink(top), inside, error);
        } else {
            fs::create_directory(inside, error);
            bound.push_back(top);
        }
        ASSERT_FALSE(error) << inside << ": " << error.message();
    }
    std::error_code error;
    fs::create_directories(root + cgiDirectory, error);
    ASSERT_FALSE(error) << error.message();
    bound.push_back(cgiDirectory);
    const std::set<std::string> rootBefore = entriesOf(root);
    ASSERT_EQ(rootBefore.count("home"), 0u);

    std::string content = publishExport(1000);
    fillDeviceSegment(1);
    Command command;
    command.referer = "http://device.local/devices_/9";
    command.inChild = [&] {
        if (unshare(CLONE_NEWNS) != 0) return false;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        for (const std::string& directory : bound) {
            std::string target = root + directory;
            if (mount(directory.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                return false;
            }
        }
        return chroot(root.c_str()) == 0 && chdir("/") == 0;
    };
    ProcessResult result = run(command);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    // It ran: the device flag was cleared through the shared segment.
    EXPECT_EQ(deviceSegmentBytes()[kDeviceFlagOffset + 9], 0);
    // Nothing was created in its root, and the real file and export are untouched.
    EXPECT_EQ(entriesOf(root), rootBefore);
    EXPECT_EQ(readFile(kExport), content);
    EXPECT_EQ(publishedText(), kExport);
}

}  // namespace
