// Starts export.cgi with a fault arranged in the child just before exec:
// standard descriptors closed or redirected, a different root, a preloaded
// shim, an unusual referer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "DeviceSandbox.h"
#include "TestTargets.h"

namespace faults {

struct Launch {
    const char* program = kExportCgiPath;
    bool hasReferer = false;
    std::string referer;
    std::vector<std::string> environment;  // "NAME=value", added
    // Runs in the child after standard output became the capture pipe and
    // the directory /home; false makes the child exit with 125.
    std::function<bool()> inChild;
};

// Runs the request to its end (killed after 60 s) and returns its exit
// status and whatever reached the capture pipe.
testsupport::ProcessResult runCgi(const Launch& launch);

}  // namespace faults
