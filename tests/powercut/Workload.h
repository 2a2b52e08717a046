// The device's busy life between two power cuts: the export process
// publishes exports, browsers download them through export.cgi, device
// flags are set, a configuration tool edits a settings file through
// XmlOperator and the debug log grows past its size rule. Each activity is
// a process of its own, as on the device, and none waits for another.
#pragma once

#include <string>

namespace powercut {

struct DevicePrograms {
    std::string exportCgi;
    std::string exportPublish;
    std::string deviceFlag;
};

// Writes the first states of the files, syncs, zeroes the journal, then runs
// the activities until the power goes or seconds have passed (the
// activities are then killed). Calls started() once everything runs.
// 1, or -1 with why.
int runWorkload(const DevicePrograms& programs, const std::string& journalPath, unsigned seed,
                unsigned seconds, void (*started)(), std::string& why);

}  // namespace powercut
