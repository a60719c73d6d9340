// How the messages about a board name it: where it is and what it presents.
#pragma once

#include <string>

// "at port 1-4.2", or where the carrier cannot name the port, says so.
std::string at_port(const std::string& port);

// "serial SIM00001" or "no serial number", the string as the console shows it.
std::string presenting(const std::u16string& serial);
