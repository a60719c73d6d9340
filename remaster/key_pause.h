#pragma once

// Waits for one key on the terminal, without echo and without Enter, and
// discards it. Returns at once when the process has no terminal.
void wait_for_key();
