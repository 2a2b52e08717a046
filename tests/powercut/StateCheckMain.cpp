// powercut-state-check SCRATCH: the replay's checker, run on the build
// machine. Reads lines "JOURNAL ROOT" from standard input, one crash state
// each (ROOT a folder holding the files of /home read out of the state's
// disk, JOURNAL the round journal as of the state's moment), and answers
// each with the journal's progress, the faults and the verdict (the lines of
// ConsoleMessages.h). One process checks many states: the settings file's
// history is replayed once.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "ConsoleMessages.h"
#include "PrivateDevice.h"
#include "ProgramStart.h"
#include "RoundCheck.h"

int main(int argc, char** argv) {
    if (!powercut::hasArguments(argc, 1, "powercut-state-check SCRATCH")) return 2;
    // Loading a damaged file writes the device's debug log, /home/debugLog.txt.
    if (!privatedevice::requireSandbox("the device's debug log", "scripts/sandbox")) return 2;
    powercut::SettingsHistory settings(argv[1]);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string journal;
        std::string root;
        if (!(words >> journal >> root)) {
            std::fprintf(stderr, "powercut-state-check: expected JOURNAL ROOT, got: %s\n",
                         line.c_str());
            return 2;
        }
        std::printf("%s %s\n", powercut::kJournalMessage,
                    powercut::journalProgress(journal).c_str());
        std::vector<std::string> faults = powercut::checkFiles(journal, root, settings);
        for (const std::string& fault : faults) {
            std::printf("%s %s\n", powercut::kFaultMessage, fault.c_str());
        }
        std::printf("%s\n",
                    faults.empty() ? powercut::kCheckPassMessage : powercut::kCheckFailMessage);
        std::fflush(stdout);
    }
    return 0;
}
