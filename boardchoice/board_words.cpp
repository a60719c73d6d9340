#include "boardchoice/board_words.h"

#include "console/shown_text.h"

std::string at_port(const std::string& port) {
  return port.empty() ? "at a port USB does not name" : "at port " + port;
}

std::string presenting(const std::u16string& serial) {
  return serial.empty() ? "no serial number" : "serial " + shown_units(serial);
}
