// Number text that reads and writes with a decimal point whatever locale
// the process or the thread has been switched to.
#pragma once

#include <cstddef>

// sscanf(text, "%lf") in the "C" locale. True when a number was read;
// value is left alone otherwise.
bool scan_number(const char* text, double& value);

// snprintf(buffer, size, "%.06lf", value) in the "C" locale: zero-filled
// first, at most size - 1 characters.
void format_number(char* buffer, size_t size, double value);
