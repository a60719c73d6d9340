// Text from outside (a device's string, a file name, an environment value)
// on its way to the terminal or into a one-line message.
#pragma once

#include <string>
#include <string_view>

// Each control character (below 0x20, 0x7F, and 0x80 to 0x9F) becomes
// '?', so that no such text can send escape sequences to the terminal or
// break its line; every other byte is shown as it is.
std::string shown_text(std::string_view text);

// The same, in place, for a zero-terminated text.
void mask_control_characters(char* text);

// A control character of ASCII: below 0x20, or DEL.
bool ascii_control(char c);

// Each control character of ASCII becomes '?' and every other byte stays,
// so that UTF-8 stays whole: for the station's lines, which a journal and
// a page show as UTF-8.
std::string shown_utf8_text(std::string_view text);

// Each unit narrowed to its low byte, as the command narrows a device's
// string, a serial number among them.
std::string narrowed(std::u16string_view units);

// A device's string as the console shows it: narrowed, then as shown_text.
std::string shown_units(std::u16string_view units);

// "\"TEXT\"", the text as shown_text shows it, for a message that names it.
std::string quoted(std::string_view text);

// The ASCII letters lower-cased, every other byte as it is: letter case is
// ignored for them alone, whatever the locale.
std::string ascii_lower(std::string_view text);
