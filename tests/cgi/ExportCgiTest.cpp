// The real export.cgi, run as the web server runs it, with the device's files
// and System V objects in a private sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Descriptors.h"
#include "DeviceConstants.h"
#include "DeviceFixtures.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "ExportRequest.h"
#include "Process.h"
#include "ipc/Semaphore.h"

using namespace testsupport;

namespace {

const std::string kExports = "/home/exports";
const std::string kResetInfo =
    "<sysInfo>\n    <name>unit</name>\n    <outputDescFile></outputDescFile>\n</sysInfo>\n";

void writeSystemInfo(const std::string& outputDescFile) {
    writeFile(kSystemInfoPath, "<sysInfo><name>unit</name><outputDescFile>" + outputDescFile +
                                   "</outputDescFile></sysInfo>");
}

// Publishes bytes as the export file at path.
void publish(const std::string& path, const std::string& bytes) {
    writeFile(path, bytes);
    writeSystemInfo(path);
}

// The clean-up of every request that found a path: the file at it gone and
// the element emptied.
void expectCleanedUp(const std::string& path) {
    EXPECT_FALSE(fileExists(path));
    EXPECT_EQ(readFile(kSystemInfoPath), kResetInfo);
}

// The log of a request that did not send all of the file at path.
std::vector<std::string> failedDownloadLog(const std::string& path) {
    return {"@Ombrix::main() Output FileName[" + path + "] ERROR!"};
}

// A request that ended normally, sent nothing and logged log.
void expectNothingSent(const ProcessResult& result, const std::vector<std::string>& log) {
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(logMessages(), log);
}

// true while the process has not ended; it stays unreaped for its owner.
bool stillRunning(const RunningProcess& process) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(process.pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid == 0;
}

class ExportCgi : public ExportsTest {};

TEST_F(ExportCgi, ServesWholeFileThenDeletesItAndEmptiesElement) {
    for (std::size_t size :
         {std::size_t{1}, std::size_t{512}, std::size_t{1000}, std::size_t{3 * 1024 * 1024 + 17}}) {
        SCOPED_TRACE(size);
        const std::string path = kExports + "/report.dat";
        const std::string bytes = randomBytes(size, static_cast<unsigned>(size));
        publish(path, bytes);

        auto result = runExportCgi("http://device/devices_/3");
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_TRUE(result.output == responseHeaders("report.dat", size) + bytes)
            << "response of " << result.output.size() << " bytes differs";
        expectCleanedUp(path);
        EXPECT_TRUE(logMessages().empty());
    }
    for (key_t key : {kDeviceSemaphoreKey, kSystemInfoSemaphoreKey}) {
        EXPECT_EQ(semaphoreState(key), kFreeDeviceLock);
    }
    struct shmid_ds segment;
    ASSERT_EQ(shmctl(shmget(kDeviceSegmentKey, 0, 0), IPC_STAT, &segment), 0);
    EXPECT_EQ(segment.shm_segsz, kDeviceSegmentSize);
    EXPECT_EQ(segment.shm_perm.mode & 0777, 0666u);
}

// The two lines the device's pages have always received, 88 bytes for this
// name, then the length line (18 bytes), the blank line and the body.
TEST_F(ExportCgi, HeaderBlockIs107BytesForShortName) {
    publish(kExports + "/b.bin", "x");
    EXPECT_EQ(runExportCgi(nullptr).output.size(), 88u + 18 + 1 + 1);
}

TEST_F(ExportCgi, EmptyFileSendsHeadersAndIsLoggedAsFailure) {
    const std::string path = kExports + "/empty.dat";
    publish(path, "");
    auto result = runExportCgi(nullptr);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, responseHeaders("empty.dat", 0));
    expectCleanedUp(path);
    EXPECT_EQ(logMessages(), failedDownloadLog(path));
}

// Every branch that finds nothing to send: empty response, one log line per
// failure, and the reset still runs.
TEST_F(ExportCgi, NothingToSendLeavesResponseEmpty) {
    const std::string openError =
        "ERROR: XmlOperator::openXml\t open file /home/curr_sys_info.xml error";
    const std::string empty = "@Ombrix::getOutputDescFileName() get it is empty!";
    const std::string lookupFailed = "@Ombrix::main() get Output FileName ERROR!";
    const std::string declarationOnly = "<?xml version=\"1.0\" ?>\n";
    const std::string noElement = "<sysInfo><name>unit</name></sysInfo>";
    const std::string malformed = "<sysInfo><outputDescFile>/x</sysInfo>";
    struct Case {
        const char* what;
        const char* systemInfo;  // nullptr: no file
        std::vector<std::string> log;
        const char* after;  // the system information file afterwards
    };
    const std::string gone = kExports + "/gone.dat";
    const std::string published =
        "<sysInfo><name>unit</name><outputDescFile>" + gone + "</outputDescFile></sysInfo>";
    const std::string nested =
        "<sysInfo><name>unit</name><outputDescFile><p>/x</p></outputDescFile></sysInfo>";
    const std::string emptyElement = "<sysInfo><name>unit</name><outputDescFile/></sysInfo>";
    const Case cases[] = {
        {"no system information file", nullptr, {openError, lookupFailed, openError}, nullptr},
        {"malformed file",
         malformed.c_str(),
         {openError, lookupFailed, openError},
         malformed.c_str()},
        {"declaration only",
         declarationOnly.c_str(),
         {"ERROR: ::queryNodeTextValue() pRootEle[/home/curr_sys_info.xml] is null", empty,
          lookupFailed},
         declarationOnly.c_str()},
        {"no element", noElement.c_str(), {empty, lookupFailed}, noElement.c_str()},
        {"empty element", emptyElement.c_str(), {empty, lookupFailed}, kResetInfo.c_str()},
        {"element holds an element", nested.c_str(), {empty, lookupFailed}, kResetInfo.c_str()},
        {"published file missing",
         published.c_str(),
         {"@Ombrix::main() FileName[" + gone + "] is NOT exist!"},
         kResetInfo.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.systemInfo) writeFile(kSystemInfoPath, c.systemInfo);

        expectNothingSent(runExportCgi("http://device/devices_/1"), c.log);
        if (c.after) {
            EXPECT_EQ(readFile(kSystemInfoPath), c.after);
        } else {
            EXPECT_FALSE(fileExists(kSystemInfoPath));
        }
    }
}

TEST_F(ExportCgi, PathWithoutFileNameSendsNothing) {
    for (const std::string& path : {kExports + "/", std::string("relative.dat")}) {
        SCOPED_TRACE(path);
        SetUp();
        if (path == "relative.dat") writeFile("/home/relative.dat", "r");
        writeSystemInfo(path);

        expectNothingSent(runExportCgi(nullptr), failedDownloadLog(path));
        EXPECT_EQ(readFile(kSystemInfoPath), kResetInfo);
    }
    EXPECT_FALSE(fileExists("/home/relative.dat"));  // deleted like any served path
}

// A directory has no length to state: no response at all, which the web
// server turns into an error instead of a complete-looking empty download.
TEST_F(ExportCgi, DirectoryAtPathIsFailedDownloadAndNeverRemoved) {
    const std::string path = kExports + "/folder";
    mkdir(path.c_str(), 0755);
    writeFile(path + "/inside", "kept");
    writeSystemInfo(path);
    expectNothingSent(runExportCgi(nullptr), failedDownloadLog(path));
    EXPECT_EQ(readFile(path + "/inside"), "kept");
    EXPECT_EQ(readFile(kSystemInfoPath), kResetInfo);
}

// Blanks and quotes stay as they are; bytes that could end the header line
// early become '_'. Control bytes reach the path through character references.
TEST_F(ExportCgi, DownloadNameGoesIntoHeaderUnescapedButNeverSplitsIt) {
    struct Case {
        std::string name;       // the file's real name
        std::string published;  // as written in the XML text
        std::string inHeader;
    };
    const Case cases[] = {
        {"my export.bin", "my export.bin", "my export.bin"},
        {"say \"hi\".txt", "say &quot;hi&quot;.txt", "say \"hi\".txt"},
        {"\xC3\x9C"
         "berblick.csv",
         "\xC3\x9C"
         "berblick.csv",
         "\xC3\x9C"
         "berblick.csv"},
        {"a\r\nSet-Cookie: x=1\x7F.dat", "a&#13;&#10;Set-Cookie: x=1&#127;.dat",
         "a__Set-Cookie: x=1_.dat"},
        {"a\r\nX-Injected: 1\x7f\x01.bin", "a&#x0D;&#x0A;X-Injected: 1&#x7F;&#x01;.bin",
         "a__X-Injected: 1__.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inHeader);
        const std::string path = kExports + "/" + c.name;
        writeFile(path, "payload");
        writeSystemInfo(kExports + "/" + c.published);
        auto result = runExportCgi(nullptr);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, responseHeaders(c.inHeader, 7) + "payload");
        expectCleanedUp(path);
    }
}

TEST_F(ExportCgi, RefererClearsOnlyTheNamedDevicesFlag) {
    struct Case {
        const char* referer;
        int device;  // -1: no flag changes
    };
    const Case cases[] = {
        {"http://device/devices_/12", 12},
        {"http://device/devices_12", 2},
        {"http://device/devices_/260", 4},
        {"http://device/devices_/abc", 0},
        {"http://device/devices_/34", 34},
        {"http://device/devices_/35", -1},
        {"http://device/devices_", -1},
        {"http://device/system", -1},
        {nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.referer ? c.referer : "(no referer)");
        resetDeviceState();
        ASSERT_TRUE(setDeviceSegment(std::string(kDeviceSegmentSize, '\xFF')));
        publish("/home/x.bin", "x");

        auto result = runExportCgi(c.referer);
        EXPECT_EQ(result.output, responseHeaders("x.bin", 1) + "x");
        std::string expected(kDeviceSegmentSize, '\xFF');
        if (c.device >= 0) expected[kDeviceFlagOffset + c.device] = '\0';
        EXPECT_EQ(deviceSegmentBytes(), expected);
        std::vector<std::string> log;
        if (std::strstr(c.referer ? c.referer : "", "devices_/35")) {
            log.push_back("@Ombrix::clearDeviceFlag() device[35] is out of range!");
        }
        EXPECT_EQ(logMessages(), log);
    }
}

// A stop and continue (a debugger, a job-control signal) interrupts a waiting
// semop; the request must go on waiting for the lock, not run without it.
TEST_F(ExportCgi, WaitsForLockHeldByAnotherProcess) {
    for (key_t key : {kSystemInfoSemaphoreKey, kDeviceSemaphoreKey}) {
        for (bool stopAndContinue : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "lock 0x" << std::hex << key
                         << (stopAndContinue ? ", stopped and continued" : ""));
            resetDeviceState();
            publish("/home/x.bin", "x");
            Semaphore holder;
            holder.SemaphoreInit(key);
            ASSERT_EQ(holder.lock(), 0);

            Command request;
            request.referer = "http://device/devices_/5";
            RunningProcess running(request);
            usleep(300 * 1000);
            if (stopAndContinue) {
                running.kill(SIGSTOP);
                usleep(100 * 1000);
                running.kill(SIGCONT);
                usleep(300 * 1000);
            }
            EXPECT_TRUE(stillRunning(running));
            EXPECT_TRUE(fileExists("/home/x.bin"));
            holder.unlock();
            auto result = running.finish();
            EXPECT_EQ(result.output, responseHeaders("x.bin", 1) + "x");
            EXPECT_FALSE(fileExists("/home/x.bin"));
            EXPECT_TRUE(logMessages().empty());
        }
    }
}

// A HEAD (a download manager or link checker asking first) gets the same
// header lines and no body, and leaves the export for the download itself.
TEST_F(ExportCgi, HeadSendsHeadersAndChangesNothing) {
    struct Case {
        const char* what;
        std::size_t size;
    };
    for (const Case& c : {Case{"1000 bytes", 1000}, Case{"empty export", 0}}) {
        SCOPED_TRACE(c.what);
        startAfresh();
        ASSERT_TRUE(setDeviceSegment(std::string(kDeviceSegmentSize, '\xFF')));
        const std::string path = kExports + "/report.dat";
        const std::string bytes = randomBytes(c.size, 5);
        publish(path, bytes);
        const std::string published = readFile(kSystemInfoPath);
        Command request;
        request.referer = "http://device/devices_/3";
        request.environment = {"REQUEST_METHOD=HEAD"};

        auto result = run(request);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, responseHeaders("report.dat", c.size));
        EXPECT_EQ(readFile(path), bytes);
        EXPECT_EQ(readFile(kSystemInfoPath), published);
        EXPECT_EQ(deviceSegmentBytes(), std::string(kDeviceSegmentSize, '\xFF'));
        EXPECT_TRUE(logMessages().empty());

        // Any other method is a download.
        request.environment = {"REQUEST_METHOD=GET"};
        result = run(request);
        EXPECT_TRUE(result.output == responseHeaders("report.dat", c.size) + bytes);
        expectCleanedUp(path);
        EXPECT_EQ(deviceSegmentBytes()[kDeviceFlagOffset + 3], '\0');
    }
}

TEST_F(ExportCgi, HeadWithNothingPublishedLogsButResetsNothing) {
    const std::string emptyElement = "<sysInfo><name>unit</name><outputDescFile/></sysInfo>";
    writeFile(kSystemInfoPath, emptyElement);
    Command request;
    request.environment = {"REQUEST_METHOD=HEAD"};
    expectNothingSent(run(request), {"@Ombrix::getOutputDescFileName() get it is empty!",
                                     "@Ombrix::main() get Output FileName ERROR!"});
    EXPECT_EQ(readFile(kSystemInfoPath), emptyElement);
}

// Beyond 2 and 4 GiB the length must not wrap on the 32-bit device. The
// file is sparse; HEAD opens it and states its length without reading it.
TEST_F(ExportCgi, LengthAboveFourGiBIsStatedWhole) {
    const std::string path = kExports + "/huge.bin";
    const off_t size = static_cast<off_t>(5368709123LL);  // 5 GiB + 3
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    writeSystemInfo(path);
    Command request;
    request.environment = {"REQUEST_METHOD=HEAD"};
    auto result = run(request);
    EXPECT_EQ(result.output, responseHeaders("huge.bin", 5368709123ULL));
    EXPECT_TRUE(fileExists(path));
    EXPECT_TRUE(logMessages().empty());
}

// Reads count bytes of the response, or fewer when it ends first or after 30 s.
std::string readResponse(int fd, std::size_t count) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[65536];
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        ssize_t got = read(fd, buffer, std::min(sizeof buffer, count - received.size()));
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
}

// true once the process has ended, without reading its output; false when it
// still runs after the time.
bool endsWithin(const RunningProcess& process, int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (stillRunning(process)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(5000);
    }
    return true;
}

// An export published for a download and the header lines its response
// begins with.
struct PublishedExport {
    std::string path;
    std::string bytes;
    std::string headers;
};

// Publishes size random bytes (from seed) as the export file name.
PublishedExport publishExport(const std::string& name, std::size_t size, unsigned seed) {
    PublishedExport published{kExports + "/" + name, randomBytes(size, seed),
                              responseHeaders(name, size)};
    publish(published.path, published.bytes);
    return published;
}

// A signal to a download under way: the request still reaches its clean-up
// and logs the copy as failed.
void expectSignalEndsDownloadCleanly(RunningProcess& running, int signal, const std::string& path) {
    running.kill(signal);

    EXPECT_TRUE(endsWithin(running, 10000)) << "still running 10 s after the signal";
    EXPECT_EQ(running.finish().exitStatus, 0);
    expectCleanedUp(path);
    EXPECT_EQ(logMessages(), failedDownloadLog(path));
}

// The response leaves in writes of 128 KiB: the web server's pipe is grown
// to hold one whole, and never shrunk when the server made it larger.
TEST_F(ExportCgi, ResponsePipeHoldsAWholeResponseBuffer) {
    struct Case {
        int given;  // 0: the pipe as created
        int expected;
    };
    for (Case pipeSize : {Case{0, 128 * 1024}, Case{1024 * 1024, 1024 * 1024}}) {
        SCOPED_TRACE(pipeSize.given);
        const std::string path = kExports + "/report.dat";
        const std::string bytes = randomBytes(1000, 5);
        publish(path, bytes);
        Command request;
        request.referer = "http://device/devices_/3";
        request.inChild = [&] {
            return pipeSize.given == 0 ||
                   fcntl(STDOUT_FILENO, F_SETPIPE_SZ, pipeSize.given) == pipeSize.given;
        };
        RunningProcess running(request);
        const std::string response = responseHeaders("report.dat", bytes.size()) + bytes;
        EXPECT_TRUE(readResponse(running.outputFd(), response.size()) == response);
        EXPECT_TRUE(endsWithin(running, 10000));
        EXPECT_EQ(fcntl(running.outputFd(), F_GETPIPE_SZ), pipeSize.expected);
        EXPECT_EQ(running.finish().exitStatus, 0);
        expectCleanedUp(path);
    }
}

// The web server stops a CGI whose browser went away with SIGTERM (or
// SIGHUP; civetweb: SIGABRT) and may leave the pipe open with nobody reading it. The request
// must neither hang on the full pipe nor end before its clean-up.
TEST_F(ExportCgi, TerminationMidDownloadCleansUpAndExits) {
    for (int signal : {SIGTERM, SIGHUP, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal));
        startAfresh();
        const auto [path, bytes, headers] = publishExport("big.dat", 8 * 1024 * 1024, 2);
        RunningProcess running{Command{}};
        std::string received = readResponse(running.outputFd(), headers.size() + 4096);
        ASSERT_EQ(received, (headers + bytes).substr(0, received.size()));
        ASSERT_EQ(received.size(), headers.size() + 4096);
        // The pipe fills up and the CGI blocks in its write.
        usleep(200 * 1000);
        expectSignalEndsDownloadCleanly(running, signal, path);
    }
}

// lighttpd sends SIGTERM as soon as the stated length has been delivered,
// while the CGI is deleting the file and emptying the path: both must still
// happen. Holding the system information lock keeps the CGI in its reset.
TEST_F(ExportCgi, TerminationDuringCleanUpWaitsForIt) {
    const auto [path, bytes, headers] = publishExport("report.dat", 1024 * 1024 + 3, 4);
    RunningProcess running{Command{}};
    // Once the headers arrive the lookup has given the lock back.
    ASSERT_EQ(readResponse(running.outputFd(), headers.size()), headers);
    Semaphore holder;
    holder.SemaphoreInit(kSystemInfoSemaphoreKey);
    ASSERT_EQ(holder.lock(), 0);
    EXPECT_TRUE(readResponse(running.outputFd(), bytes.size()) == bytes);
    for (int i = 0; i < 1000 && fileExists(path); ++i) usleep(10 * 1000);
    EXPECT_FALSE(fileExists(path));

    running.kill(SIGTERM);
    running.kill(SIGHUP);
    usleep(300 * 1000);
    EXPECT_TRUE(stillRunning(running));
    holder.unlock();
    EXPECT_TRUE(endsWithin(running, 10000));
    EXPECT_EQ(running.finish().exitStatus, 0);
    EXPECT_EQ(readFile(kSystemInfoPath), kResetInfo);
    EXPECT_TRUE(logMessages().empty());
}

// Waits (at most 10 s) until a process waits for the semaphore of key.
bool someoneWaitsFor(key_t key) {
    int id = semget(key, 0, 0);
    for (int i = 0; i < 1000; ++i) {
        if (id >= 0 && semctl(id, 0, GETNCNT) > 0) return true;
        usleep(10 * 1000);
    }
    return false;
}

// A server stopping or restarting, or a browser gone before the response has
// begun, sends SIGTERM or SIGHUP (civetweb: SIGABRT) while the request still waits for a lock.
// Nothing has been sent: the request ends there as SIGTERM's or SIGHUP's
// default action ends it (a SIGABRT as SIGTERM's, without the core file its
// own would write onto the device's flash), the kernel gives back what it
// held, and the export stays published for the next request. The device lock
// is taken before the lookup's, so holding it stops the request before its
// flag is cleared; holding the system information lock stops it after.
TEST_F(ExportCgi, TerminationBeforeTheResponseEndsTheRequestAndKeepsTheExport) {
    struct Case {
        const char* lock;
        key_t key;
        bool flagCleared;
    };
    for (Case c : {Case{"device segment lock", kDeviceSemaphoreKey, false},
                   Case{"system information lock", kSystemInfoSemaphoreKey, true}}) {
        for (int signal : {SIGTERM, SIGHUP, SIGABRT}) {
            SCOPED_TRACE(std::string(c.lock) + ", " + strsignal(signal));
            startAfresh();
            const std::string segment = fillDeviceSegment(9);
            ASSERT_NE(segment, "");
            const std::string path = kExports + "/report.dat";
            const std::string bytes = randomBytes(100 * 1000, 6);
            publish(path, bytes);
            Semaphore holder;
            holder.SemaphoreInit(c.key);
            ASSERT_EQ(holder.lock(), 0);
            Command request;
            request.referer = "http://device/devices_/3";
            // A request that goes on waiting is killed after this.
            request.timeLimit = std::chrono::seconds(15);
            // Were SIGABRT taken by its default action, it would leave no
            // core file in /home: its ending shows in the status.
            request.inChild = withoutCoreFiles;
            RunningProcess running(request);
            ASSERT_TRUE(someoneWaitsFor(c.key));

            running.kill(signal);

            EXPECT_TRUE(endsWithin(running, 10000)) << "still waiting 10 s after the signal";
            expectEndedBySignalKeepingTheExport(running.finish(),
                                                signal == SIGABRT ? SIGTERM : signal, path, bytes);
            std::string expectedSegment = segment;
            if (c.flagCleared) expectedSegment[kDeviceFlagOffset + 3] = '\0';
            EXPECT_EQ(deviceSegmentBytes(), expectedSegment);
            holder.unlock();
            // Nothing held by the ended request: the lock is free again.
            EXPECT_EQ(semaphoreState(c.key), kFreeDeviceLock);
            // The next request gets the export whole.
            auto next = runExportCgi("http://device/devices_/3");
            EXPECT_TRUE(next.output == responseHeaders("report.dat", bytes.size()) + bytes);
            expectCleanedUp(path);
        }
    }
}

// Once the header lines have left, the request is a download that must reach
// its clean-up, however early the signal comes.
TEST_F(ExportCgi, TerminationRightAfterTheHeadersCleansUp) {
    for (int signal : {SIGTERM, SIGHUP, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal));
        startAfresh();
        const auto [path, bytes, headers] = publishExport("report.dat", 1024 * 1024, 7);
        RunningProcess running{Command{}};
        // Nothing reads the rest: the CGI cannot have finished the megabyte.
        ASSERT_EQ(readResponse(running.outputFd(), headers.size()), headers);

        expectSignalEndsDownloadCleanly(running, signal, path);
    }
}

// A server may start the CGI with a signal ignored (nohup; one whose CGIs are
// meant to outlive a hang-up) or blocked. Such a signal was meant to leave
// the request alone: whether it comes while the request waits for a lock or
// in the middle of the download, the request goes on to a whole download
// and its clean-up.
TEST_F(ExportCgi, SignalsTheServerIgnoredOrBlockedLeaveTheRequestAlone) {
    enum class Moment { waitingForALock, midDownload };
    for (SignalAtStart how : {SignalAtStart::ignored, SignalAtStart::blocked}) {
        for (int signal : {SIGTERM, SIGHUP, SIGABRT}) {
            for (Moment moment : {Moment::waitingForALock, Moment::midDownload}) {
                SCOPED_TRACE(::testing::Message()
                             << (how == SignalAtStart::ignored ? "ignored " : "blocked ")
                             << strsignal(signal)
                             << (moment == Moment::midDownload ? " mid-download"
                                                               : " while waiting for a lock"));
                startAfresh();
                // No multiple of the copy's block: the last block is a short one.
                const auto [path, bytes, headers] =
                    publishExport("report.dat", 4 * 1024 * 1024 + 5, 8);
                Semaphore holder;
                holder.SemaphoreInit(kSystemInfoSemaphoreKey);
                if (moment == Moment::waitingForALock) {
                    ASSERT_EQ(holder.lock(), 0);
                }
                Command request;
                request.inChild = [signal, how] {
                    return withoutCoreFiles() && setSignalAtStart(signal, how);
                };
                RunningProcess running(request);
                std::string received;
                if (moment == Moment::waitingForALock) {
                    ASSERT_TRUE(someoneWaitsFor(kSystemInfoSemaphoreKey));
                    running.kill(signal);
                    usleep(300 * 1000);
                    EXPECT_TRUE(stillRunning(running));
                    holder.unlock();
                } else {
                    received = readResponse(running.outputFd(), headers.size() + 4096);
                    ASSERT_EQ(received.size(), headers.size() + 4096);
                    // The pipe fills up and the CGI blocks in its write.
                    usleep(200 * 1000);
                    running.kill(signal);
                }
                received += readResponse(running.outputFd(),
                                         headers.size() + bytes.size() - received.size());
                EXPECT_TRUE(received == headers + bytes)
                    << "received " << received.size() << " of " << headers.size() + bytes.size();
                EXPECT_TRUE(endsWithin(running, 10000));
                EXPECT_EQ(running.finish().exitStatus, 0);
                expectCleanedUp(path);
                EXPECT_TRUE(logMessages().empty());
            }
        }
    }
}

// The CGI runs as root in these tests, which may open any file; an
// unreadable export file is shown with an ordinary user. Nothing is sent:
// headers alone would be saved by a browser as a complete, empty file.
TEST_F(ExportCgi, UnreadableFileSendsNothingAndIsLogged) {
    const std::string path = kExports + "/secret.dat";
    writeFile(path, "secret");
    chmod(path.c_str(), 0600);
    const std::string output = "/home/response";
    writeFile(output, "");
    chmod(output.c_str(), 0666);
    writeFile(kDebugLogPath, "");
    chmod(kDebugLogPath, 0666);

    ChildProcess child([&](ChildProcess&) {
        if (!becomeNobody()) return 10;
        if (!std::freopen(output.c_str(), "w", stdout)) return 11;
        int result = outputFile2Web(path);
        std::fflush(stdout);
        return result == -1 ? 0 : 12;
    });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(readFile(output), "");
    EXPECT_EQ(logMessages(),
              std::vector<std::string>{"@Ombrix::outputFile2Web() open file[" + path + "] ERROR!"});
}

// The export file must not be handed on to a program that export.cgi or
// anything it runs in might start: its descriptor is close-on-exec. Seen
// from outside while the download waits for the browser to read on.
TEST_F(ExportCgi, ExportFileIsNotHandedToProgramsTheCgiStarts) {
    const auto [path, bytes, headers] = publishExport("big.dat", 8 * 1024 * 1024, 5);
    RunningProcess running{Command{}};
    ASSERT_EQ(readResponse(running.outputFd(), headers.size()), headers);
    const std::vector<OpenDescriptor> held = openDescriptors(running.pid());
    EXPECT_EQ(std::count_if(held.begin(), held.end(),
                            [&](const OpenDescriptor& open) { return open.target == path; }),
              1);
    EXPECT_EQ(inheritedDescriptors(path, running.pid()), std::vector<std::string>{});
    EXPECT_TRUE(readResponse(running.outputFd(), bytes.size()) == bytes);
    EXPECT_EQ(running.finish().exitStatus, 0);
    expectCleanedUp(path);
}

}  // namespace
