// powercut-workload JOURNAL SEED SECONDS: the in-guest side of
// scripts/powercut. Writes the files' first states and runs the device's
// activities on /home until the power is cut (or SECONDS pass).
#include <cstdio>
#include <cstdlib>

#include "PowercutGuard.h"
#include "PowercutPrograms.h"
#include "Workload.h"

namespace {

void announce() {
    // The host cuts the power at a random moment after this line.
    std::printf("POWERCUT WORKLOAD RUNNING\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: powercut-workload JOURNAL SEED SECONDS\n");
        return 2;
    }
    std::string why = powercut::whyNotAllowedHere();
    if (!why.empty()) {
        std::fprintf(stderr, "powercut-workload: refusing to touch /home: %s\n", why.c_str());
        return 2;
    }
    powercut::DevicePrograms programs = {kExportCgiProgram, kExportPublishProgram,
                                         kDeviceFlagProgram};
    unsigned seed = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    unsigned seconds = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    if (powercut::runWorkload(programs, argv[1], seed, seconds, announce, why) != 1) {
        std::printf("POWERCUT WORKLOAD FAILED %s\n", why.c_str());
        return 1;
    }
    return 0;
}
