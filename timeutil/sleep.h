// Waiting on the wall clock.
#pragma once

// Sleeps `ms` milliseconds, on through any signal that interrupts the
// sleep. Standard output is flushed first, so that an open progress line
// is seen while the command waits.
void sleep_ms(unsigned ms);
