// Debug log writers shared by the device's CGIs. Each call appends one
// time-stamped "[CGI]" line and never reports a failure: a line that cannot
// be written is lost.
// The writers' names and arguments are the device's contract with its other programs: keep them.
#pragma once

#include <string>

// Appends "[CGI][YYYY-MM-DD hh:mm:ss]  " and the printf-formatted message
// (callers end the format with "\n"). The line is cut at 1022 bytes. A log
// file larger than 51200 bytes is deleted first.
void writeDebugLog(const std::string& path, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Appends the same prefix, two uppercase hex digits per byte and a line feed.
// A length of zero writes nothing; a negative length writes an empty record.
void writeDebugHexLog(const std::string& path, const unsigned char* data, int length);

// printf-style trace to standard output, cut at 1023 characters, not flushed.
void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
