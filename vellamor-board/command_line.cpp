#include "vellamor-board/command_line.h"

#include <string_view>

#include "console/shown_text.h"
#include "sernum/serial_stage.h"

namespace {

const char usage_text[] =
    "Usage: vellamor-board list\n"
    "       vellamor-board inspect IMAGE.iic...\n"
    "       vellamor-board read RAM.bix OUT.iic\n"
    "       vellamor-board verify RAM.bix IMAGE.iic [/ser:serial_number] [/opt:option_string]\n"
    "       vellamor-board write RAM.bix IMAGE.iic\n"
    "       vellamor-board --version\n"
    "\n"
    "list shows every board within reach; inspect says what the chip makes of each\n"
    "EEPROM image; read saves a board's EEPROM whole in OUT.iic, a new file; verify\n"
    "compares it with IMAGE.iic stamped with the serial the board presents (or the\n"
    "one given); write puts IMAGE.iic into it as it is, and verifies it. RAM.bix is\n"
    "the firmware that gives access to the EEPROM, as for vellamor.\n";

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  return ascii_lower(text).find(part) != std::string::npos;
}

struct Shape {
  const char* name;
  BoardCommandLine::Operation operation;
  std::size_t files;  // 0: one or more
  bool serial_options;
};

const Shape shapes[] = {
    {"list", BoardCommandLine::list, 0, false},   {"inspect", BoardCommandLine::inspect, 0, false},
    {"read", BoardCommandLine::read, 2, false},   {"verify", BoardCommandLine::verify, 2, true},
    {"write", BoardCommandLine::write, 2, false}, {"--version", BoardCommandLine::version, 0, false},
    {"--help", BoardCommandLine::help, 0, false},
};

BoardCommandLine refused(const std::string& why) {
  BoardCommandLine line;
  line.error = why + "; see vellamor-board --help";
  return line;
}

}  // namespace

const char* board_usage_text() { return usage_text; }

BoardCommandLine check_board_command_line(int argc, const char* const* argv) {
  if (argc < 2) return refused("no operation given");
  const std::string_view name = argv[1];
  const Shape* shape = nullptr;
  for (const Shape& s : shapes)
    if (name == s.name) shape = &s;
  if (shape == nullptr) return refused(quoted(name) + " is no operation");
  BoardCommandLine line;
  line.operation = shape->operation;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!shape->serial_options || line.files.size() < shape->files) {
      line.files.push_back(argument);
      continue;
    }
    std::string normalised, text;
    const SerialOption option = read_serial_option(argument, normalised, text);
    if (option == SerialOption::unknown) return refused("unknown option " + quoted(normalised));
    (option == SerialOption::serial_number ? line.serial_number : line.option_string) = text;
  }
  const std::size_t given = line.files.size();
  const bool bare = line.operation == BoardCommandLine::list || line.operation == BoardCommandLine::version ||
                    line.operation == BoardCommandLine::help;
  if (bare && given != 0) return refused(std::string(shape->name) + " takes no arguments");
  if (line.operation == BoardCommandLine::inspect && given == 0) return refused("inspect needs an image");
  if (shape->files != 0 && given != shape->files)
    return refused(std::string(shape->name) + " needs the RAM image and " +
                   (line.operation == BoardCommandLine::read ? "the file to save the EEPROM in" : "an EEPROM image"));
  if (shape->files != 0 && !contains_ignoring_case(line.files[0], ".bix"))
    return refused("the RAM image's name " + quoted(line.files[0]) + " lacks \".bix\"");
  if ((line.operation == BoardCommandLine::verify || line.operation == BoardCommandLine::write) &&
      !contains_ignoring_case(line.files[1], ".iic"))
    return refused("the EEPROM image's name " + quoted(line.files[1]) + " lacks \".iic\"");
  if (!line.option_string.empty() && line.serial_number.empty())
    return refused("/opt: goes with /ser: only: without it the serial is the one the board presents");
  return line;
}
