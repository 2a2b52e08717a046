// Writes a TinyXML document to its file without ever leaving a half-written
// file behind: other processes read the same files at any moment, and the
// flash file system can fill up.
#pragma once

#include <tinyxml.h>

#include <string>

// The document exactly as TiXmlDocument::SaveFile prints it into a file
// (byte-order mark included): what writeXmlFile saves. false when it could
// not be printed.
bool printXmlDocument(const TiXmlDocument& document, std::string& text);

// Prints the document as printXmlDocument does and replaces the file at path with it, unless
// the text would not load again (an empty document is written). Returns 1, or
// -1 after one debug log line naming the file; on -1 the old file is intact
// wherever the file system allows.
int writeXmlFile(const TiXmlDocument& document, const std::string& path);
