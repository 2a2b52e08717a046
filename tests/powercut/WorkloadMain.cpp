// powercut-workload JOURNAL SEED SECONDS [PHASE]: the in-guest side of
// scripts/powercut. Writes the files' first states and runs the device's
// activities on /home until the power is cut (or SECONDS pass). With PHASE
// (SavePhases.h), the editor stops at that phase of one of its first
// changes (chosen by SEED) and says so, for the host to cut the power there.
#include <cstdio>
#include <string>

#include "ConsoleMessages.h"
#include "PowercutPrograms.h"
#include "ProgramStart.h"
#include "SavePhases.h"
#include "Workload.h"

namespace {

void announce() {
    // The host cuts the power at a random moment after this line.
    std::printf("%s\n", powercut::kWorkloadRunningMessage);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const char usage[] = "powercut-workload JOURNAL SEED SECONDS [PHASE]";
    if ((argc != 5 && !powercut::hasArguments(argc, 3, usage)) ||
        !powercut::mayTouchHome("powercut-workload")) {
        return 2;
    }
    powercut::DevicePrograms programs = {kExportCgiProgram, kExportPublishProgram,
                                         kDeviceFlagProgram};
    unsigned seed = powercut::numberArgument(argv[2]);
    unsigned seconds = powercut::numberArgument(argv[3]);
    if (argc == 5) powercut::stopAtPhase(argv[4], 1 + seed % 8);
    std::string why;
    if (powercut::runWorkload(programs, argv[1], seed, seconds, announce, why) != 1) {
        std::printf("%s %s\n", powercut::kWorkloadFailedMessage, why.c_str());
        return 1;
    }
    return 0;
}
