// The command's own texts, as a technician sees them, to compare runs with.
#pragma once

#include <string>

#include "remaster/command_line.h"

// Builds the exact banner, usage and help texts that tests compare output with, taking the build
// date from the command's own code so that the comparison holds on whatever day it was built.
inline std::string banner() {
  const std::string rule(79, '_');
  return rule + "\n" + "VELLAMOR remaster of " + build_date() + std::string(33, ' ') + "Tarvellonics\n" + rule + "\n\n";
}

// Must stay above the help text, whose initialiser copies it. The blank before the first line
// break is part of the text.
inline const std::string usage =
    "Usage: vellamor eeprom_file_image.bix eeprom_RAM_image.iic \n"
    "                [/ser:serial_number] [/opt:option_string]\n";

// Compared character by character, so the blanks at line ends count.
inline const std::string help =
    "This program writes a specified .iic image to the EEPROM on an XEM3005 board\n"
    "whose current configuration uses either the OEM VID/PID (151F/0023) or the\n"
    "Tarvellonics Morvane 6120B VID/PID (16D0/05B4).  The device must be associated \n"
    "with a CyUSB-compatible USB driver (not the OEM WinUSB driver).\n\n"
    "A valid RAM image (.bix) must also be provided to enable access to the FX2LP.\n\n"
    "Prior to writing, any occurrences of the 32-character string \n"
    "Sernum00000000000000000000000000 in the image will be replaced by the\n"
    "specified serial number text.  If no serial number is provided on the command\n"
    "line, a serial number consisting of the product of the mean Julian date\n"
    "and the value on the first line of station.txt will automatically be generated.\n\n" +
    usage;
