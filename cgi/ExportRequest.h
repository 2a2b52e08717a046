// The steps of one export request: find the published export file, hand it to
// the browser, and empty the published path again.
#pragma once

#include <string>

// Reads the path published in outputDescFile of the system information file,
// under its semaphore. 1 with a non-empty path; -1 with path empty.
int getOutputDescFileName(std::string& path);

// Sets the text of outputDescFile, under the same semaphore, with up to three
// attempts on one loaded document. 1 when set and saved, else -1.
int setOutputDescFileName(std::string value);

// Writes the attachment headers and streams the file to standard output in
// 512-byte blocks. 1 only when the whole, non-empty file was sent and
// flushed. A path without a file name gets no output at all.
int outputFile2Web(std::string path);

// Reads the device number that follows "devices_" and one further character
// in a referer. 1 with device set (low 8 bits of the number, 0 without
// digits); -1 when the referer names no device.
int readRefererDevice(const char* referer, unsigned char& device);
