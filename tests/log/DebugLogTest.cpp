/*
 * Writes through the log functions and compares the resulting file byte by byte. A line starts
 * with a prefix of 28 bytes, made of "[CGI]" (5), the time stamp (21) and two spaces, so the
 * offsets 5, 26 and 28 below pick out the stamp, the spaces and the message. The size rule is
 * applied before the new text is appended, which is why several tests first fill the file to just
 * around the limit. debugPrint goes to standard output and has neither prefix nor file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "log/DebugLog.h"

using namespace testsupport;

namespace {

class DebugLog : public DeviceTest {
protected:
    const std::string log = kDebugLogPath;
};

// Gives 21 characters, such as [2026-12-17 04:00:00]: two brackets, ten for the date, a space and
// eight for the time.
std::string stamp(const std::tm& time) {
    char text[32];
    std::strftime(text, sizeof text, "[%Y-%m-%d %H:%M:%S]", &time);
    return text;
}

TEST_F(DebugLog, CreatesFileWithOneTimeStampedLine) {
    // With local time equal to UTC, the stamp can be compared with what gmtime_r gives.
    setenv("TZ", "UTC0", 1);
    tzset();
    std::time_t before = std::time(nullptr);
    writeDebugLog(log, "@Ombrix::%s() get it is empty!\n", "getOutputDescFileName");
    std::time_t after = std::time(nullptr);

    std::string line = readFile(log);
    // 28 bytes of prefix and 50 of message, line feed included.
    ASSERT_EQ(line.size(), 78u);
    EXPECT_EQ(line.substr(0, 5), "[CGI]");
    std::tm early{}, late{};
    gmtime_r(&before, &early);
    gmtime_r(&after, &late);
    std::string written = line.substr(5, 21);
    // The clock may tick during the call, so the second before it and the second after it both
    // count.
    EXPECT_TRUE(written == stamp(early) || written == stamp(late)) << written;
    EXPECT_EQ(line.substr(26), "  @Ombrix::getOutputDescFileName() get it is empty!\n");

    struct stat status;
    ASSERT_EQ(stat(log.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(DebugLog, StampUsesLocalTimeZone) {
    setenv("TZ", "XYZ-5", 1);  // five hours ahead of UTC
    tzset();
    std::time_t now = std::time(nullptr);
    writeDebugLog(log, "x\n");
    // Adding the offset by hand and converting with gmtime_r gives the expected local time without
    // relying on the zone setting under test.
    std::time_t shifted = now + 5 * 3600;
    std::tm local{};
    gmtime_r(&shifted, &local);
    std::string line = readFile(log);
    // The second may tick between the two readings; the hour must not differ.
    EXPECT_EQ(line.substr(5, 15), stamp(local).substr(0, 15));
    // The zone belongs to the whole process and would carry over into later tests.
    unsetenv("TZ");
    tzset();
}

TEST_F(DebugLog, AppendsLinesInOrder) {
    writeDebugLog(log, "first %d\n", 1);
    writeDebugLog(log, "second %s\n", "two");
    EXPECT_EQ(logMessages(), (std::vector<std::string>{"first 1", "second two"}));
}

TEST_F(DebugLog, SizeRuleDeletesOnlyFilesAbove51200Bytes) {
    struct Case {
        std::size_t size;
        bool kept;
    };
    // The limit itself is still allowed. A kept file grows to 51200 + 28 + 4 = 51232 bytes and so
    // exceeds the limit until a later write; a deleted one starts again with 32 bytes.
    for (Case c : {Case{51200, true}, Case{51201, false}}) {
        SCOPED_TRACE(c.size);
        std::string old(c.size, 'o');
        writeFile(log, old);
        writeDebugLog(log, "new\n");
        std::string now = readFile(log);
        std::string line = now.substr(c.kept ? c.size : 0);
        EXPECT_EQ(now.size(), (c.kept ? c.size : 0) + 28 + 4);
        EXPECT_EQ(now.compare(0, 1, c.kept ? "o" : "["), 0);
        EXPECT_EQ(line.substr(28), "new\n");
    }
}

TEST_F(DebugLog, EmptyFormatWritesNothingButStillAppliesSizeRule) {
    const char* empty = "";
    writeFile(log, std::string(51201, 'o'));
    // The oversized file is deleted and no new one is created; the second call shows that an empty
    // format does not create a file either.
    writeDebugLog(log, empty);
    EXPECT_FALSE(fileExists(log));
    writeDebugLog(log, empty);
    EXPECT_FALSE(fileExists(log));
}

TEST_F(DebugLog, LongMessageIsCutAt1022Bytes) {
    std::string message(2000, 'm');
    writeDebugLog(log, "%s\n", message.c_str());
    writeDebugLog(log, "next\n");
    std::string content = readFile(log);
    // The cut line loses its line feed, so the next line follows on the same text line.
    ASSERT_EQ(content.size(), 1022u + 28 + 5);
    // The limit of 1022 bytes covers the prefix too, which leaves 1022 - 28 = 994 bytes for the
    // message.
    EXPECT_EQ(content.substr(28, 994), std::string(994, 'm'));
    EXPECT_EQ(content.substr(1022, 5), "[CGI]");
    EXPECT_EQ(content.back(), '\n');
}

TEST_F(DebugLog, NulInMessageEndsTheLine) {
    // %c with 0 puts a NUL into the formatted text, and what follows it is lost, the line feed
    // included.
    writeDebugLog(log, "ab%cdef\n", 0);
    EXPECT_EQ(readFile(log).substr(28), "ab");
}

// A power cut in the middle of an append leaves zeros at the end of the log
// on UBIFS. The next line goes where the zeros began; text the writers left
// without line feed stays, as without a cut.
TEST_F(DebugLog, ZerosOfATornAppendAreCutOffBeforeTheNextLine) {
    const std::string whole = "[CGI][2026-12-17 04:00:00]  @Device::log() event 1\n";
    // kept is the part of before that has to survive. In the first case that is 51 bytes of text
    // without the 300 zeros, so the file ends up with 51 + 28 + 5 = 84 bytes.
    struct Case {
        const char* name;
        std::string before;
        std::string kept;
    };
    const Case cases[] = {
        {"zeros after whole lines", whole + std::string(300, '\0'), whole},
        {"zeros alone", std::string(100, '\0'), ""},
        {"zeros over more than one read", whole + std::string(9000, '\0'), whole},
        {"text without line feed before zeros", whole + "[CGI][2026" + std::string(50, '\0'),
         whole + "[CGI][2026"},
        {"no zeros", whole + "[CGI][2026", whole + "[CGI][2026"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        writeFile(log, test.before);
        writeDebugLog(log, "next\n");
        const std::string after = readFile(log);
        ASSERT_EQ(after.size(), test.kept.size() + 28 + 5);
        EXPECT_TRUE(after.compare(0, test.kept.size(), test.kept) == 0);
        EXPECT_EQ(after.substr(test.kept.size() + 28), "next\n");
    }
}

TEST_F(DebugLog, MissingDirectoryLosesLineSilently) {
    std::string missing = "/home/no/such/dir/debugLog.txt";
    errno = 1234;
    writeDebugLog(missing, "lost\n");
    EXPECT_EQ(errno, 1234);  // logging leaves the caller's errno alone
    EXPECT_FALSE(fileExists(missing));
}

TEST_F(DebugLog, HexLogWritesUppercaseDigits) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    writeDebugHexLog(log, bytes, 3);
    writeDebugHexLog(log, bytes, 0);
    writeDebugHexLog(log, bytes, -1);
    std::string content = readFile(log);
    // The first call writes 28 + 7 bytes. The calls with lengths 0 and -1 together add just one
    // line without digits, 28 + 1 bytes.
    ASSERT_EQ(content.size(), (28u + 7) + (28 + 1));
    EXPECT_EQ(content.substr(28, 7), "00AB7F\n");
    EXPECT_EQ(content.substr(35, 5), "[CGI]");
    EXPECT_EQ(content.substr(35 + 28), "\n");
}

TEST_F(DebugLog, HexLogHasNoLengthLimitAndObeysSizeRule) {
    writeFile(log, std::string(51201, 'o'));
    std::string bytes = randomBytes(4000, 7);
    writeDebugHexLog(log, reinterpret_cast<const unsigned char*>(bytes.data()), 4000);
    std::string content = readFile(log);
    // Two digits for each byte, far beyond the 1022 bytes at which writeDebugLog cuts.
    ASSERT_EQ(content.size(), 28u + 8000 + 1);
    char expected[3];
    // Without the cast a negative char would be widened to int with its sign, and 0xAB would print
    // as FFFFFFAB.
    std::snprintf(expected, sizeof expected, "%02X", static_cast<unsigned char>(bytes[3999]));
    EXPECT_EQ(content.substr(28 + 7998, 2), expected);
}

TEST(DebugPrint, PrintsAtMost1023Characters) {
    std::string text(1500, 'p');
    testing::internal::CaptureStdout();
    debugPrint("%s", text.c_str());
    debugPrint("[%d]", 42);
    // The text may still sit in the stdio buffer, where the capture cannot see it.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(1023, 'p') + "[42]");
}

}  // namespace
