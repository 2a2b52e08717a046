// Conversions shared by the device's CGIs: lenient number parsing, numbers,
// hex digits and byte order.
#pragma once

// strtoul, except that a null, empty or all-blank text gives 0 without
// touching end. Only the space character counts as a blank here.
unsigned long safeStrtoul(const char* text, char** end, int base);
