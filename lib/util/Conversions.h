// Conversions shared by the device's CGIs: lenient number parsing, numbers,
// hex digits and byte order. None of them reports an error: a text or digit
// that cannot be converted gives a fixed fallback (0, '0', an empty text).
// Operations that write text write into a buffer the caller sizes.
// Names, arguments and int results are the device's contract with its other programs: keep them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Value of each character from '0' (index 0) to 'f' (index 54): 0 to 9 for
// the decimal digits, 10 to 15 for 'A' to 'F' and 'a' to 'f', 0 elsewhere.
extern const std::uint8_t hexDigitValues[55];
// "0123456789ABCDEF": the character of each digit value; the device's hex
// output is uppercase throughout.
extern const char hexDigits[17];

// strtoul, except that a null, empty or all-blank text gives 0 without
// touching end. Only the space character counts as a blank here.
unsigned long safeStrtoul(const char* text, char** end, int base);

// Writes value in base 2 to 16 (digits above 9 are 'A' to 'F'), with a '-'
// in front when negative, and returns the number of characters written
// without the terminating zero. Needs up to 66 bytes (base 2). Any other
// base writes the empty text and returns 0.
int int64ToString(std::int64_t value, char* buffer, int base);

// strcpy that turns a null source into the empty text. Returns destination.
char* safeStrcpy(char* destination, const char* source);

// A copy of source, or the empty string for a null source.
std::string cStrToString(const char* source);

// 1 when text is empty or holds space characters only (no other white space).
int isBlankString(const char* text);

// value as "%X" writes it (no prefix, no leading zeros, at most 8 digits plus
// the terminating zero). Returns destination.
char* uintToHexString(char* destination, std::uint32_t value);

// 0 to 15 for a hex digit of either case, 0 for any other character.
std::uint8_t hexCharToValue(char character);

// The uppercase digit for 0 to 15, '0' for anything larger.
char valueToHexChar(unsigned int value);

// Packs each pair of hex digits into one byte, writing (n + 1) / 2 bytes for
// a text of n characters; an odd last digit fills the high half of the last
// byte. Characters that are no hex digit count as 0. Returns n (capped at
// INT_MAX).
int hexStringToBytes(const char* text, unsigned char* bytes);

// Two uppercase hex digits per byte, no terminating zero: writes 2 * count
// bytes and returns the position after them. The device's one hex dump,
// behind bytesToHexString, the hex log and the value display.
char* writeHexBytes(const unsigned char* bytes, std::size_t count, char* text);

// Two uppercase hex digits per byte and a terminating zero: 2 * count + 1 bytes.
void bytesToHexString(const unsigned char* bytes, std::uint16_t count, char* text);

// The value whose bytes in memory are value's bytes least significant first:
// a byte swap on the (big-endian) device, nothing on a little-endian host.
// Each is its own inverse, for reading and for writing little-endian fields.
std::uint32_t toLittleEndian32(std::uint32_t value);
std::uint16_t toLittleEndian16(std::uint16_t value);
