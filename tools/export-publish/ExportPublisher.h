// The publishing side of the export hand-over: the device's export process
// puts the full path of a prepared file into outputDescFile of the system
// information file, where export.cgi looks for it on the next request.
#pragma once

#include <string>

// 1 when path is absolute and names an existing regular file; -1 with the
// reason in error otherwise.
int checkExportPath(const std::string& path, std::string& error);

// Sets the text of outputDescFile to path under the system information
// file's semaphore: the file is read once, changed in memory and saved once
// through the crash-safe writer. A missing or blank file is created with a
// root element; a missing element is added under the root; every other node
// is kept. 1, or -1 with the reason in error (a path that is no UTF-8 has a
// message of its own), and the file is then left as it was.
int publishExportPath(const std::string& path, std::string& error);
