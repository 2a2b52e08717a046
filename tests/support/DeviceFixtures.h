// What the device's files and shared state look like in the tests: the
// response header block of a download, the system information document, and
// the shared device segment read and set directly.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

// Where the tests publish export files.
inline constexpr char kExportsDirectory[] = "/home/exports";

// The header block export.cgi sends before the bytes of a download named
// name of length bytes.
std::string responseHeaders(const std::string& name, unsigned long long length);

// Other content of the system information file, which every save must keep.
inline constexpr std::size_t kFillerElements = 40;
// <sysInfo> with filler elements around outputDescFile holding published
// (as XML text: character references stay as written).
std::string systemInfoXml(const std::string& published);
// true when text is well-formed XML that still holds outputDescFile and every
// filler element.
bool systemInfoIsIntact(const std::string& text);
// The text of the first outputDescFile below the root of
// /home/curr_sys_info.xml, read without XmlOperator so that nothing is
// logged; "<unreadable>" or "<missing>" when there is none.
std::string publishedText();

// The whole segment (whatever its size), or "" when there is none.
std::string deviceSegmentBytes();
// Creates the segment where needed and writes bytes (its whole size) to it;
// false when that failed.
bool setDeviceSegment(const std::string& bytes);
// Fills the segment with known bytes: 0 to 326 from a seed, every device flag
// kFlagSet. Returns what it wrote, or "" when that failed.
inline constexpr unsigned char kFlagSet = 0x5A;
std::string fillDeviceSegment(unsigned seed);

}  // namespace testsupport
