// The steps of one export request: find the published export file, hand it to
// the browser, and empty the published path again.
// The three steps' names and 1/-1 results are the device's contract: keep them.
#pragma once

#include <cstddef>
#include <string>

// Choices of the CGI itself, not part of the device's contract
// (DeviceConstants.h): how often the reset tries to save, and the block size
// of the download's copy loop.
inline constexpr int kResetAttempts = 3;
inline constexpr std::size_t kCopyBlockSize = 512;

// Reads the path published in outputDescFile of the system information file,
// under its semaphore. 1 with a non-empty path; -1 with path empty.
int getOutputDescFileName(std::string& path);

// Sets the text of outputDescFile, under the same semaphore, with up to
// kResetAttempts attempts on one loaded document; each failed save leaves the
// document as loaded and logs one line. 1 when set and saved, else -1.
int setOutputDescFileName(std::string value);

// Whether the response carries the file (GET and every other method) or only
// its header lines (HEAD).
enum class ResponseBody { sent, omitted };

// Writes the attachment headers with the file's length and streams the file
// to standard output in kCopyBlockSize blocks. 1 only when the whole, non-empty
// file was sent and flushed (with the body omitted: when the headers were).
// Nothing at all is written when the path has no file name or names no
// regular file that can be opened, so that no client takes it for a file.
// The header lines leave at once, through startResponse (TerminationSignals.h).
int outputFile2Web(std::string path, ResponseBody body = ResponseBody::sent);

// true for a request whose method asks for the header lines alone.
bool headersOnlyRequest(const char* requestMethod);

// Reads the device number that follows "devices_" and one further character
// in a referer. 1 with device set (low 8 bits of the number, 0 without
// digits); -1 when the referer names no device.
int readRefererDevice(const char* referer, unsigned char& device);
