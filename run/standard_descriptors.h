// Descriptors 0, 1 and 2 as the command expects them.
#pragma once

// Opens /dev/null on each of 0, 1 and 2 that is closed, so that no file
// the command opens later lands there: with 1 closed, the simulated
// board's trace.log would receive the console report. Ends the process
// with status 1 when /dev/null cannot stand in.
void open_standard_descriptors();
