#include "vellamor/command_line.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "console/shown_text.h"
#include "version.h"

namespace {

const char usage_text[] =
    "Usage: vellamor eeprom_file_image.bix eeprom_RAM_image.iic \n"
    "                [/ser:serial_number] [/opt:option_string]\n";

const char help_text[] =
    "This program writes a specified .iic image to the EEPROM on an XEM3005 board\n"
    "whose current configuration uses either the OEM VID/PID (151F/0023) or the\n"
    "Tarvellonics Morvane 6120B VID/PID (16D0/05B4).  The device must be associated \n"
    "with a CyUSB-compatible USB driver (not the OEM WinUSB driver).\n\n"
    "A valid RAM image (.bix) must also be provided to enable access to the FX2LP.\n\n"
    "Prior to writing, any occurrences of the 32-character string \n"
    "Sernum00000000000000000000000000 in the image will be replaced by the\n"
    "specified serial number text.  If no serial number is provided on the command\n"
    "line, a serial number consisting of the product of the mean Julian date\n"
    "and the value on the first line of station.txt will automatically be generated.\n\n";

const char rule[] = "_______________________________________________________________________________\n";

void print_banner() {
  std::printf("%s", rule);
  std::printf("VELLAMOR remaster of %s%33sTarvellonics\n", build_date(), "");
  std::printf("%s\n", rule);
}

}  // namespace

const char* build_date() { return __DATE__; }

CommandLine check_command_line(int argc, const char* const* argv) {
  CommandLine line;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    line.verdict = CommandLine::version;
    return line;
  }
  if (argc < 3) {
    line.verdict = CommandLine::help;
    return line;
  }
  line.ram = ascii_lower(argv[1]);
  line.eeprom = ascii_lower(argv[2]);
  if (line.ram.find(".bix") == std::string::npos || line.eeprom.find(".iic") == std::string::npos) {
    line.verdict = CommandLine::usage;
    return line;
  }
  for (int i = 3; i < argc; ++i) {
    std::string text;
    const SerialOption option = read_serial_option(argv[i], line.unknown, text);
    // The last one of each wins, and an empty /ser= leaves none.
    if (option == SerialOption::serial_number) {
      line.serial_number = text;
    } else if (option == SerialOption::option_string) {
      line.option_string = text;
    } else {
      line.verdict = CommandLine::unknown_option;
      return line;
    }
  }
  line.unknown.clear();
  return line;
}

int print_command_line(const CommandLine& line) {
  if (line.verdict == CommandLine::version) {
    std::printf("vellamor %s\n", project_version());
    return 0;
  }
  print_banner();
  switch (line.verdict) {
    case CommandLine::accepted:
      return -1;
    case CommandLine::version:
      break;
    case CommandLine::help:
      std::printf("%s%s", help_text, usage_text);
      return 1;
    case CommandLine::usage:
      std::printf("%s", usage_text);
      return 1;
    case CommandLine::unknown_option:
      std::printf("Unknown option [%s]\n\n", line.unknown.c_str());
      std::printf("%s", usage_text);
      return 1;
  }
  return 1;
}
