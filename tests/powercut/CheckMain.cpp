// powercut-check JOURNAL [--read-only]: run on the boot after a power cut;
// prints where the journal stands, then the faults found and the verdict
// (the lines of ConsoleMessages.h). --read-only: /home cannot be written (a
// flash out of spare blocks), the files are checked but not saved again.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ConsoleMessages.h"
#include "ProgramStart.h"
#include "RoundCheck.h"

int main(int argc, char** argv) {
    bool readOnly = argc == 3 && std::string(argv[2]) == "--read-only";
    if ((!readOnly && !powercut::hasArguments(argc, 1, "powercut-check JOURNAL [--read-only]")) ||
        !powercut::mayTouchHome("powercut-check")) {
        return 2;
    }
    std::printf("%s %s\n", powercut::kJournalMessage, powercut::journalProgress(argv[1]).c_str());
    char scratch[] = "/tmp/powercut-check.XXXXXX";
    std::vector<std::string> faults;
    if (mkdtemp(scratch) == nullptr) {
        faults.push_back("no scratch folder");
    } else {
        faults = powercut::checkAfterCut(
            argv[1], scratch, readOnly ? powercut::Home::readOnly : powercut::Home::writable);
        rmdir(scratch);
    }
    for (const std::string& fault : faults) {
        std::printf("%s %s\n", powercut::kFaultMessage, fault.c_str());
    }
    std::printf("%s\n", faults.empty() ? powercut::kCheckPassMessage : powercut::kCheckFailMessage);
    return faults.empty() ? 0 : 1;
}
