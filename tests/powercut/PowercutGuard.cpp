/*
 * Looks for the VM's marker on the kernel command line first and asks the sandbox test only
 * without it.
 */
#include "PowercutGuard.h"

#include "PrivateDevice.h"
#include "WorkloadFiles.h"

namespace powercut {

std::string whyNotAllowedHere() {
    std::string commandLine;
    // An unreadable command line counts as unmarked.
    if (readWholeFile("/proc/cmdline", commandLine) &&
        commandLine.find("exportcgi.powercut") != std::string::npos) {
        return "";
    }
    std::string why = privatedevice::whyNotSandboxed();
    return why.empty() ? "" : why + " and this is not the power-cut VM";
}

}  // namespace powercut
