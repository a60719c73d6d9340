// Text that a device supplies, on its way to the terminal.
#pragma once

// Replaces each control character (below 0x20, 0x7F and 0x80 to 0x9F) of
// the zero-terminated text by '?': a device's string must not be able to
// send escape sequences to the technician's terminal.
inline void mask_control_characters(char* text) {
  for (; *text != 0; ++text) {
    const unsigned char c = static_cast<unsigned char>(*text);
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) *text = '?';
  }
}
