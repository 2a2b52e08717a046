// powercut-flash-save --prepare
//     Writes the files' first states on /home and syncs.
// powercut-flash-save JOURNAL SWITCH SAVES [PHASE]
//     The settings editor on /home, for the NAND modes of scripts/powercut:
//     zeroes the editor's record in the round journal, then saves changes 1 to SAVES one after the
//     other (the files must hold their first states), each followed by a
//     debug log line as the device's other processes write them, so that the
//     power may also go after a save returned; stops at the first save that
//     fails. SWITCH is the NAND simulator's power switch (SavePhases.h), or
//     "-": with PHASE, the power is cut where the first save reaches it.
//     Prints how many saves returned 1 and -1 and the phase in which the
//     power went (ConsoleMessages.h: "POWERCUT SAVE RETURNED FAILED
//     PHASE|none").
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ConsoleMessages.h"
#include "DeviceConstants.h"
#include "ProgramStart.h"
#include "RoundJournal.h"
#include "SavePhases.h"
#include "WorkloadFiles.h"
#include "log/DebugLog.h"

namespace {

int prepare() {
    std::string why;
    if (powercut::prepareFiles(why) != 1) {
        std::printf("%s %s\n", powercut::kWorkloadFailedMessage, why.c_str());
        return 1;
    }
    sync();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char usage[] = "powercut-flash-save --prepare | JOURNAL SWITCH SAVES [PHASE]";
    if (!powercut::mayTouchHome("powercut-flash-save")) return 2;
    if (argc == 2 && std::string(argv[1]) == "--prepare") return prepare();
    if (argc != 5 && !powercut::hasArguments(argc, 3, usage)) return 2;
    powercut::RoundJournal journal(argv[1]);
    if (!journal.isOpen() || journal.record(powercut::Writer::editor, {}) != 1) {
        std::printf("%s cannot write the round journal %s\n", powercut::kWorkloadFailedMessage,
                    argv[1]);
        return 1;
    }
    if (std::string(argv[2]) != "-") powercut::watchPower(argv[2]);
    if (argc == 5) powercut::stopAtPhase(argv[4], 1);

    unsigned saves = powercut::numberArgument(argv[3]);
    unsigned returned = 0;
    unsigned failed = 0;
    for (unsigned number = 1; number <= saves && failed == 0; ++number) {
        powercut::markSavePhasesOf(journal, powercut::Writer::editor,
                                   {number, number - 1, "begun", 0});
        if (powercut::savePhase("begun") != 1 ||
            powercut::applySettingsChange(powercut::kSettingsPath, number) != 1) {
            ++failed;
        } else {
            powercut::markSavePhasesOf(journal, powercut::Writer::editor,
                                       {number, number, "returned", 0});
            if (powercut::savePhase("returned") == 1)
                ++returned;
            else
                ++failed;
        }
        // The log line's own fsync is no phase of the save.
        powercut::unmarkSavePhases();
        writeDebugLog(kDebugLogPath, "@Device::%s() event %u %s\n", "log", number,
                      "after a settings change");
    }
    std::string phase = powercut::phaseAtCut();
    std::printf("%s %u %u %s\n", powercut::kSaveMessage, returned, failed,
                phase.empty() ? "none" : phase.c_str());
    return 0;
}
