// The device's busy life between two power cuts: the export process
// publishes exports, browsers download them through export.cgi, device
// flags are set, a configuration tool edits a settings file through
// XmlOperator and the debug log grows past its size rule. Each activity is
// a process of its own, as on the device, and none waits for another.
#pragma once

#include <string>

#include "RoundJournal.h"

namespace powercut {

struct DevicePrograms {
    std::string exportCgi;
    std::string exportPublish;
    std::string deviceFlag;
};

// One publication of export number (exportPath): journalled as begun, run
// through export-publish, journalled as returned where that exited with 0.
// export-publish's exit status, or -1 where it did not run.
int publishExport(const DevicePrograms& programs, RoundJournal& journal, unsigned number);

// Download number of browser, for device, as the web server runs
// export.cgi, with the response written to responsePath; journalled as
// begun and as returned with the publication begun last by then.
void downloadExport(const DevicePrograms& programs, RoundJournal& journal, Writer browser,
                    unsigned number, unsigned device, const std::string& responsePath);

// Writes the first states of the files, syncs, zeroes the journal, then runs
// the activities until the power goes or seconds have passed (the
// activities are then killed). Calls started() once everything runs.
// 1, or -1 with why.
int runWorkload(const DevicePrograms& programs, const std::string& journalPath, unsigned seed,
                unsigned seconds, void (*started)(), std::string& why);

}  // namespace powercut
