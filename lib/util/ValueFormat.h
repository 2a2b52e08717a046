// Display texts for parameter values that arrive in compact byte records.
//
// A record: byte 0 is L, the value's size plus 3; bytes 1-2 the status word,
// little-endian, whose top four bits are the status nibble; bytes 3-5 are not
// read here; the value's L - 3 bytes start at byte 6. L = 4, 5 and 7 carry a
// 1-, 2- and 4-byte number, L = 6 and L >= 8 a byte string, L <= 3 nothing.
// Callers supply all L + 3 bytes (only the first three when L <= 3).
// Names, fields and the int byte order are the device's contract: keep them.
#pragma once

#include <cstdint>
#include <string>

struct ValueDisplay {
    std::uint16_t length = 0;     // L of the last record formatted
    std::uint16_t status = 0;     // set by the owner; top four bits: status nibble
    std::uint16_t format = 0;     // set by the owner; bits 0-7 format code,
                                  // bits 12-15 == 1: 1- and 2-byte numbers signed
    std::uint16_t markerSet = 0;  // 1 once applyValueStatus wrote a marker
    std::string text;             // the display text
    std::string code;             // state code: "00", "01" or "03"
};

// Writes length, code and text from the record. byteOrder 1: numbers in host
// order and the status word not evaluated; otherwise little-endian numbers,
// and status nibbles 1 to 4 and 8 to 15 replace the formatting.
void formatValueRecord(const unsigned char* record, ValueDisplay& display, int byteOrder);

// Applies the status nibble of display.status: "N/A", the markers "--",
// "++", "**", "<0", "<-10", "<-80", or an emptied text, with its state code.
void applyValueStatus(ValueDisplay& display);
