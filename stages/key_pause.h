#pragma once

// Waits for one key on the terminal, without echo and without Enter, and
// discards it: a key is what one read returns. Returns at once when the
// process has no terminal. When the terminal hangs up instead, or cannot
// be read, it prints one failure line on standard error and ends the
// process with status 1. After a pause, what is typed and still unread
// when the process exits is discarded.
void wait_for_key();

// Whether wait_for_key would wait: the process has a terminal.
bool key_pause_waits();
