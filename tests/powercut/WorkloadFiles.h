// The files the power-cut workload changes and every state they may hold:
// the system information file (export-publish and export.cgi change its
// outputDescFile) and a settings file that XmlOperator edits one change at a
// time. The states are built by the same code that writes the files, so a
// file after a cut can be compared with them byte for byte.
#pragma once

#include <string>
#include <vector>

namespace powercut {

inline constexpr char kSettingsPath[] = "/home/device_settings.xml";
inline constexpr char kExportDirectory[] = "/home/exports";

// The path of the number-th export that the publisher publishes.
std::string exportPath(unsigned number);

// The system information file as saved with outputDescFile holding value.
std::string systemInfoText(const std::string& value);

// Writes both files in their first state (settings change 0) and the export
// folder. 1, or -1 with why.
int prepareFiles(std::string& why);

// Applies settings change number (1, 2, ...) to the file at path through
// XmlOperator, as the editor does on the device. 1, or -1.
int applySettingsChange(const std::string& path, unsigned number);

// Writes the settings file's first state (change 0) to path. 1, or -1.
int writeFirstSettings(const std::string& path);

// The settings file's texts after the changes 1 to 0, 1, ... last, replayed
// through XmlOperator in scratchDirectory. Empty when the replay failed.
std::vector<std::string> settingsTexts(unsigned last, const std::string& scratchDirectory);

// The last of them.
std::string settingsText(unsigned number, const std::string& scratchDirectory);

// The whole content of a file, or false.
bool readWholeFile(const std::string& path, std::string& content);

}  // namespace powercut
