// Number text that reads and writes with a decimal point whatever locale
// the process or the thread has been switched to.
#pragma once

#include <cstddef>

// Reads the decimal number at the very start of text: optional sign,
// digits with an optional decimal point, optional exponent; what follows
// is ignored. The value is strtod's for that prefix in the "C" locale
// (out of range gives +-HUGE_VAL or a value near zero). True when a number
// was read; value is left alone otherwise. Leading white space, inf, nan
// and hexadecimal are no number ("0x10" is read as 0).
bool scan_number(const char* text, double& value);

// snprintf(buffer, size, "%.06lf", value) in the "C" locale: zero-filled
// first, at most size - 1 characters.
void format_number(char* buffer, size_t size, double value);
