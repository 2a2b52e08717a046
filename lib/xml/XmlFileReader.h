// Loads an XML file into a TinyXML document the way TiXmlDocument::LoadFile
// does, but from a buffer that TinyXML cannot read past.
//
// TinyXML 2.6 steps over a UTF-8 character by the length that its first byte
// announces, even when the text ends inside the character. LoadFile's buffer
// ends with a single NUL, so a file whose last bytes are a cut UTF-8 sequence
// (a UTF-8 document truncated by a power cut, or a stray byte 0xC0 to 0xFF
// at its end) makes the parser run past the buffer into the heap.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <string>

// NUL bytes behind the text: more than the longest step TinyXML takes.
inline constexpr std::size_t kXmlTextPadding = 16;

// The text LoadFile would parse: the file's bytes up to the first NUL, with
// CR LF and a lone CR turned into LF, followed by kXmlTextPadding NUL bytes.
// 1, or -1 when the file cannot be opened or read.
int readXmlText(const std::string& path, std::string& padded);

// The same for file bytes already in memory (a text about to be saved).
std::string paddedXmlText(const std::string& bytes);

// Like document.LoadFile(path, encoding): the document's value becomes the
// path, and on failure its error state says why. 1 when the file was loaded
// and parsed, -1 otherwise; nothing is logged.
int loadXmlFile(TiXmlDocument& document, const std::string& path, TiXmlEncoding encoding);

// Parses file bytes already in memory as loadXmlFile parses a file. 1, or -1
// with the document's error state saying why.
int parseXmlBytes(TiXmlDocument& document, const std::string& bytes, TiXmlEncoding encoding);

// 1 when bytes, saved as a file, would load with loadXmlFile; -1 otherwise.
int xmlTextLoads(const std::string& bytes, TiXmlEncoding encoding);
