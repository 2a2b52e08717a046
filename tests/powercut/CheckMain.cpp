// powercut-check JOURNAL: run on the boot after a power cut; prints
// "POWERCUT CHECK PASS", or "POWERCUT FAULT ..." lines and
// "POWERCUT CHECK FAIL".
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ProgramStart.h"
#include "RoundCheck.h"

int main(int argc, char** argv) {
    if (!powercut::hasArguments(argc, 1, "powercut-check JOURNAL") ||
        !powercut::mayTouchHome("powercut-check")) {
        return 2;
    }
    char scratch[] = "/tmp/powercut-check.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::printf("POWERCUT FAULT no scratch folder\nPOWERCUT CHECK FAIL\n");
        return 1;
    }
    std::vector<std::string> faults = powercut::checkAfterCut(argv[1], scratch);
    rmdir(scratch);
    for (const std::string& fault : faults) std::printf("POWERCUT FAULT %s\n", fault.c_str());
    std::printf(faults.empty() ? "POWERCUT CHECK PASS\n" : "POWERCUT CHECK FAIL\n");
    return faults.empty() ? 0 : 1;
}
