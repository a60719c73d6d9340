// What USTIMER needs of the operating system beyond its clocks.
#pragma once

#include <cstdint>

#include "timeutil/ustimer.h"

// Restricts the calling thread to the first processor. Returns its former
// set, or null when the system refused.
THREADMASK* pin_to_first_processor();
// Gives the calling thread the set back, and frees it.
void restore_thread_mask(THREADMASK* previous);

// LC_TIME of the environment, "C" where that is not available.
TIMELOCALE* open_time_locale();
void close_time_locale(TIMELOCALE* locale);

// Writes the local date (date true) or time of a stamp in microseconds
// since 1601-01-01 UTC into text, at most size - 1 characters. Returns false,
// leaving text untouched or cut, when it cannot.
bool format_local_time(TIMELOCALE* locale, int64_t us, bool date, char* text, int32_t size);
