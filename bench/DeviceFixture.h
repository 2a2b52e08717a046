// The device as export.cgi sees it during a benchmark: a private /home and
// private System V keys, a system information file and published exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

struct SystemInfo {
    std::string text;
    int elements = 0;
};

// A system information file of about `size` bytes, shaped like a device's:
// a few identity and network elements, one element per connected device, and
// outputDescFile last, so that the lookup walks the whole tree.
SystemInfo systemInfoFile(std::size_t size, const std::string& exportPath);

// Writes size pseudo-random bytes to path, once; published copies are links
// to it, so that publishing costs the same for every size.
bool createExportMaster(const std::string& path, std::uint64_t size);

// What the publishing process does before a download: the export file at
// exportPath (a link to master) and its path in the system information file.
bool publish(const std::string& master, const std::string& exportPath,
             const std::string& systemInfoText);

bool fileExists(const std::string& path);

}  // namespace bench
