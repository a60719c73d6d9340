#include "vellamor-board/command_line.h"

#include <cstdint>
#include <string_view>

#include "console/shown_text.h"
#include "fx2image/boot_image.h"
#include "sernum/serial_stage.h"

namespace {

const char usage_text[] =
    "Usage: vellamor-board list\n"
    "       vellamor-board inspect IMAGE.iic...\n"
    "       vellamor-board read RAM.bix OUT.iic\n"
    "       vellamor-board verify RAM.bix IMAGE.iic [/ser:serial_number] [/opt:option_string]\n"
    "       vellamor-board write [--unbootable] RAM.bix IMAGE.iic\n"
    "       vellamor-board boot-image FIRMWARE OUT.iic [--pair VID:PID] [--device BCD] [--disconnect] [--400khz]\n"
    "       vellamor-board --version\n"
    "\n"
    "list shows every board within reach; inspect says what the chip makes of each\n"
    "EEPROM image; read saves a board's EEPROM whole in OUT.iic, a new file; verify\n"
    "compares it with IMAGE.iic stamped with the serial the board presents (or the\n"
    "one given); write puts IMAGE.iic into it as it is, and verifies it, but for an\n"
    "image the chip would never come up from or that holds no boot image, unless\n"
    "--unbootable is given (a bare chip's EEPROM put back). RAM.bix is\n"
    "the firmware that gives access to the EEPROM, as for vellamor. boot-image makes\n"
    "the EEPROM image OUT.iic, a new file, of a FIRMWARE (raw, or Intel HEX by a name\n"
    "in .hex or .ihx) with the instrument's pair, or the one given.\n";

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  return ascii_lower(text).find(part) != std::string::npos;
}

struct Shape {
  const char* name;
  BoardCommandLine::Operation operation;
  std::size_t files;  // 0: one or more
  bool serial_options;
  bool header_options = false;
};

const Shape shapes[] = {
    {"list", BoardCommandLine::list, 0, false},   {"inspect", BoardCommandLine::inspect, 0, false},
    {"read", BoardCommandLine::read, 2, false},   {"verify", BoardCommandLine::verify, 2, true},
    {"write", BoardCommandLine::write, 2, false}, {"--version", BoardCommandLine::version, 0, false},
    {"--help", BoardCommandLine::help, 0, false}, {"boot-image", BoardCommandLine::boot_image, 2, false, true},
};

BoardCommandLine refused(const std::string& why) {
  BoardCommandLine line;
  line.error = why + "; see vellamor-board --help";
  return line;
}

// 1 to 4 digits (hexadecimal, or decimal for BCD), read as hexadecimal,
// into `value`.
bool four_digits(std::string_view text, bool decimal, uint16_t& value) {
  if (text.empty() || text.size() > 4) return false;
  unsigned v = 0;
  for (char c : text) {
    const int d = c >= '0' && c <= '9'               ? c - '0'
                  : !decimal && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : !decimal && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<unsigned>(d);
  }
  value = static_cast<uint16_t>(v);
  return true;
}

// An ID no device may present: an EEPROM's erased bytes, or none at all.
bool blank_id(uint16_t id) { return id == 0x0000 || id == 0xFFFF; }

// Reads boot-image's option at argv[i] (and its value, the next argument
// or after '='), moving i past it; the error, or "".
std::string header_option(int argc, const char* const* argv, int& i, BootImageHeader& header) {
  std::string option = argv[i], value;
  const std::size_t equals = option.find('=');
  if (equals != std::string::npos) {
    value = option.substr(equals + 1);
    option.resize(equals);
  }
  if (option == "--disconnect" || option == "--400khz") {
    if (equals != std::string::npos) return option + " takes no value";
    header.configuration |= option == "--disconnect" ? fx2image::disconnect_bit : fx2image::i2c_400khz_bit;
    return "";
  }
  if (option != "--pair" && option != "--device") return "unknown option " + quoted(argv[i]);
  if (equals == std::string::npos) {
    if (i + 1 >= argc) return option + " needs a value";
    value = argv[++i];
  }
  if (option == "--device") {
    if (!four_digits(value, true, header.device))
      return "--device " + quoted(value) + " is no release number: 1 to 4 decimal digits, as BCD (0100 for 1.00)";
    return "";
  }
  const std::size_t colon = value.find(':');
  uint16_t vendor = 0, product = 0;
  if (colon == std::string::npos || !four_digits(std::string_view(value).substr(0, colon), false, vendor) ||
      !four_digits(std::string_view(value).substr(colon + 1), false, product))
    return "--pair " + quoted(value) + " is no vendor/product pair: VID:PID, each 1 to 4 hexadecimal digits";
  if (blank_id(vendor) || blank_id(product))
    return "--pair " + quoted(value) + " has an ID of 0000 or FFFF, which no device presents";
  header.pair = {vendor, product};
  return "";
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
    if (line.operation == BoardCommandLine::write && argument == "--unbootable") {
      line.unbootable = true;
      continue;
    }
    if (shape->header_options && argument.starts_with("--")) {
      const std::string error = header_option(argc, argv, i, line.boot);
      if (!error.empty()) return refused(error);
      continue;
    }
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
  if (line.operation == BoardCommandLine::boot_image) {
    if (given != 2) return refused("boot-image needs the firmware and the file to save the boot image in");
    if (contains_ignoring_case(line.files[0], ".iic"))
      return refused("the firmware's name " + quoted(line.files[0]) +
                     " has \".iic\": boot-image takes a firmware, not an EEPROM image");
    if (!contains_ignoring_case(line.files[1], ".iic"))
      return refused("the boot image's name " + quoted(line.files[1]) + " lacks \".iic\"");
    return line;
  }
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
