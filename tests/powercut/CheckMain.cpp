// powercut-check [--recent-writes-lost] JOURNAL: run on the boot after a
// power cut; prints "POWERCUT CHECK PASS", or "POWERCUT FAULT ..." lines and
// "POWERCUT CHECK FAIL". --recent-writes-lost: the storage may have lost
// writes that had returned (see RoundCheck.h).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ProgramStart.h"
#include "RoundCheck.h"

int main(int argc, char** argv) {
    powercut::Storage storage = powercut::Storage::keepsReturnedWrites;
    if (argc == 3 && std::string(argv[1]) == "--recent-writes-lost") {
        storage = powercut::Storage::losesRecentWrites;
        ++argv;
        --argc;
    }
    if (!powercut::hasArguments(argc, 1, "powercut-check [--recent-writes-lost] JOURNAL") ||
        !powercut::mayTouchHome("powercut-check")) {
        return 2;
    }
    char scratch[] = "/tmp/powercut-check.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::printf("POWERCUT FAULT no scratch folder\nPOWERCUT CHECK FAIL\n");
        return 1;
    }
    std::vector<std::string> faults = powercut::checkAfterCut(argv[1], scratch, storage);
    rmdir(scratch);
    for (const std::string& fault : faults) std::printf("POWERCUT FAULT %s\n", fault.c_str());
    std::printf(faults.empty() ? "POWERCUT CHECK PASS\n" : "POWERCUT CHECK FAIL\n");
    return faults.empty() ? 0 : 1;
}
