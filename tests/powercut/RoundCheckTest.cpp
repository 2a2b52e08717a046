#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "PowercutPrograms.h"
#include "RoundCheck.h"
#include "RoundJournal.h"
#include "Workload.h"
#include "WorkloadFiles.h"

using powercut::Progress;
using powercut::Writer;
using testsupport::writeFile;

namespace {

const char kJournal[] = "/home/powercut-journal";
const char kScratch[] = "/home/scratch";

void freshRound(const Progress& publisher, const Progress& editor,
                const Progress& browser = Progress{}) {
    testsupport::resetDeviceState();
    unlink(powercut::kSettingsPath);
    writeFile(kJournal, std::string(2048, '\0'));
    mkdir(kScratch, 0755);
    std::string why;
    ASSERT_EQ(powercut::prepareFiles(why), 1) << why;
    powercut::RoundJournal journal(kJournal);
    ASSERT_EQ(journal.record(Writer::publisher, publisher), 1);
    ASSERT_EQ(journal.record(Writer::editor, editor), 1);
    ASSERT_EQ(journal.record(Writer::browser0, browser), 1);
    ASSERT_EQ(journal.record(Writer::browser1, Progress{}), 1);
}

std::string joined(const std::vector<std::string>& faults) {
    std::string all;
    for (const std::string& fault : faults) all += fault + "\n";
    return all;
}

// expected is part of the one fault the check must find, or "" for none.
void expectFaults(const std::string& faults, const std::string& expected) {
    if (expected.empty()) {
        EXPECT_EQ(faults, "");
    } else {
        EXPECT_NE(faults.find(expected), std::string::npos) << "faults: " << faults;
    }
}

std::string settingsAfter(unsigned number) { return powercut::settingsText(number, kScratch); }

// A torn save: the first half of the settings after change 8, the rest of
// them after change 7.
void mixSettingsOfChanges7And8() {
    std::string before = settingsAfter(7);
    std::string after = settingsAfter(8);
    writeFile(powercut::kSettingsPath,
              after.substr(0, after.size() / 2) + before.substr(before.size() / 2));
}

// A save in progress, as the checker sees it.
int heldTemporary = -1;

const std::string kLine = "[CGI][2026-12-16 21:00:00]  @Settings::edit() change 1 result 1 AAA\n";

// What a cut may leave and what it must never leave, and whether the checker
// tells them apart.
TEST(PowercutCheck, TellsStatesInFlightFromDamage) {
    struct Case {
        const char* name;
        Progress publisher;
        Progress editor;
        std::function<void()> damage;
        const char* fault;  // part of the expected fault, or "" for none
    };
    // The system information file as publication N left it.
    const auto publishedAs = [](int n) -> std::function<void()> {
        return
            [n] { writeFile(kSystemInfoPath, powercut::systemInfoText(powercut::exportPath(n))); };
    };
    const Case cases[] = {
        {"first states", {0, 0}, {0, 0}, [] {}, ""},
        {"publication in flight, not yet saved", {4, 3}, {0, 0}, publishedAs(3), ""},
        {"publication in flight, saved", {4, 3}, {0, 0}, publishedAs(4), ""},
        {"publication that returned, then lost",
         {5, 5},
         {0, 0},
         publishedAs(4),
         "is publication 4, older than publication 5 whose save returned"},
        {"publication never begun", {5, 5}, {0, 0}, publishedAs(6), "are not publication 5"},
        {"system information file emptied",
         {2, 2},
         {0, 0},
         [] { writeFile(kSystemInfoPath, ""); },
         "curr_sys_info.xml is empty"},
        {"system information file truncated",
         {2, 2},
         {0, 0},
         [] {
             std::string text = powercut::systemInfoText(powercut::exportPath(2));
             writeFile(kSystemInfoPath, text.substr(0, text.size() / 2));
         },
         "is truncated"},
        {"settings change in flight, saved",
         {0, 0},
         {6, 5},
         [] { writeFile(powercut::kSettingsPath, settingsAfter(6)); },
         ""},
        // Change 8 removes the oldest record near the end of the file.
        {"settings of two changes mixed",
         {0, 0},
         {8, 7},
         mixSettingsOfChanges7And8,
         "device_settings.xml holds"},
        {"settings change that returned, then lost",
         {0, 0},
         {6, 6},
         [] { writeFile(powercut::kSettingsPath, settingsAfter(5)); },
         "is change 5, older than change 6 whose save returned"},
        {"temporary file of an interrupted save",
         {0, 0},
         {0, 0},
         [] { writeFile("/home/.device_settings.xml.tmp-a1B2c3", "<deviceSett"); },
         ""},
        {"temporary file that a save still holds",
         {0, 0},
         {0, 0},
         [] {
             writeFile("/home/.device_settings.xml.tmp-a1B2c3", "<deviceSett");
             heldTemporary = open("/home/.device_settings.xml.tmp-a1B2c3", O_RDONLY | O_CLOEXEC);
             flock(heldTemporary, LOCK_EX);
         },
         ".device_settings.xml.tmp-a1B2c3 is left after the next save"},
        {"debug log with a torn last line",
         {0, 0},
         {0, 0},
         [] { writeFile(kDebugLogPath, kLine + kLine.substr(0, 40)); },
         ""},
        {"debug log with a torn line before others",
         {0, 0},
         {0, 0},
         [] { writeFile(kDebugLogPath, kLine.substr(0, 40) + kLine); },
         "line 1 is not a whole"},
        {"debug log with a torn last line of zeros",
         {0, 0},
         {0, 0},
         [] { writeFile(kDebugLogPath, kLine + kLine.substr(0, 40) + std::string(64, '\0')); },
         ""},
        {"debug log with zeros before a line",
         {0, 0},
         {0, 0},
         [] { writeFile(kDebugLogPath, kLine + std::string(64, '\0') + kLine); },
         "line 2"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        freshRound(test.publisher, test.editor);
        test.damage();
        std::string faults = joined(powercut::checkAfterCut(kJournal, kScratch));
        if (heldTemporary >= 0) close(heldTemporary);
        heldTemporary = -1;
        expectFaults(faults, test.fault);
    }
}

// On a read-only /home (a flash out of spare blocks) the files are checked
// as they are and not saved again: a temporary stays, damage is still found.
TEST(PowercutCheck, ReadOnlyHomeIsCheckedNotSaved) {
    freshRound({0, 0}, {6, 6});
    writeFile("/home/.device_settings.xml.tmp-a1B2c3", "<deviceSett");
    writeFile(powercut::kSettingsPath, settingsAfter(6));
    EXPECT_EQ(joined(powercut::checkAfterCut(kJournal, kScratch, powercut::Home::readOnly)), "");
    EXPECT_EQ(access("/home/.device_settings.xml.tmp-a1B2c3", F_OK), 0);
    std::string settings;
    ASSERT_TRUE(powercut::readWholeFile(powercut::kSettingsPath, settings));
    EXPECT_EQ(settings, settingsAfter(6));

    writeFile(powercut::kSettingsPath, settingsAfter(5));
    expectFaults(joined(powercut::checkAfterCut(kJournal, kScratch, powercut::Home::readOnly)),
                 "is change 5, older than change 6 whose save returned");
}

// export.cgi's reset of outputDescFile after a download: allowed only where
// a download may have reset the file after the publication that returned
// last, so that a publication lost to a cut is not taken for a reset.
TEST(PowercutCheck, ResetStateOnlyWhereADownloadMayHaveResetIt) {
    struct Case {
        const char* name;
        Progress publisher;
        Progress browser;
        const char* fault;  // part of the expected fault, or "" for none
    };
    const Case cases[] = {
        {"no publication returned yet", {1, 0}, {}, ""},
        {"download in flight", {5, 5}, {9, 8, "begun", 3}, ""},
        {"download returned after publication 5 began", {5, 5}, {9, 9, "returned", 5}, ""},
        {"download returned after publication 6 began", {6, 5}, {9, 9, "returned", 6}, ""},
        {"publication lost: the last download returned before it began",
         {5, 5},
         {9, 9, "returned", 4},
         "is the reset state, older than publication 5"},
        {"publication lost: no download at all", {2, 2}, {}, "is the reset state, older than"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        freshRound(test.publisher, {0, 0}, test.browser);
        writeFile(kSystemInfoPath, powercut::systemInfoText(""));
        expectFaults(joined(powercut::checkAfterCut(kJournal, kScratch)), test.fault);
    }
}

void noAnnouncement() {}

// Processes killed in the middle of the workload stand in for the cut: the
// files must hold states in flight and the next save must clear up.
TEST(PowercutCheck, KilledWorkloadLeavesOnlyStatesInFlight) {
    powercut::DevicePrograms programs = {kExportCgiProgram, kExportPublishProgram,
                                         kDeviceFlagProgram};
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        freshRound({}, {});
        std::string why;
        ASSERT_EQ(powercut::runWorkload(programs, kJournal, seed, 1, noAnnouncement, why), 1)
            << why;
        powercut::Progress editor;
        powercut::RoundJournal(kJournal).read(Writer::editor, editor);
        EXPECT_GT(editor.finished, 0u) << "the editor made no change";
        EXPECT_EQ(joined(powercut::checkAfterCut(kJournal, kScratch)), "");
    }
}

}  // namespace
