#include "remaster/board_identity.h"

#include <cstdlib>

#include "console/failure.h"
#include "console/shown_text.h"

namespace {

std::u16string serial_of(const DriverDevice& device) {
  std::u16string units;
  for (const char16_t* u = device.serial_number(); *u != 0; ++u) units.push_back(*u);
  return units;
}

// A device's string as the console shows it: each unit narrowed to its
// low byte, as the connection line narrows it, control characters masked.
std::string shown_serial(const std::u16string& units) {
  std::string narrow;
  for (char16_t u : units) narrow.push_back(static_cast<char>(u & 0xFF));
  return shown_text(narrow);
}

std::string at_port(const std::string& port) {
  return port.empty() ? "at a port USB does not name" : "at port " + port;
}

}  // namespace

Identity identify(const usb::Enumeration& loaded, const SERNUM* ram_serial, const usb::Enumeration& found,
                  const std::u16string& found_serial) {
  if (found == loaded) return Identity::same_enumeration;
  if (ram_serial != nullptr)
    return found_serial == units_of(*ram_serial) ? Identity::stamped_serial : Identity::wrong_board;
  return !loaded.port.empty() && found.port == loaded.port ? Identity::port_only : Identity::wrong_board;
}

void confirm_loaded_board(USBDEVICE& board, const usb::Enumeration& loaded, const SERNUM* ram_serial) {
  const DriverDevice& device = *board.device;
  const usb::Enumeration found = device.enumeration();
  const std::u16string found_serial = serial_of(device);
  const Identity identity = identify(loaded, ram_serial, found, found_serial);
  if (identity == Identity::same_enumeration || identity == Identity::stamped_serial) return;
  if (identity == Identity::port_only) {
    print_warning(
        "the RAM image had no placeholder, so the board connected again presents no serial of this run: only its "
        "port, %s, says it is the board loaded",
        found.port.c_str());
    return;
  }
  usb::USB_DEVICE_DESCRIPTOR d{};
  device.device_descriptor(&d);
  const std::string what = found_serial.empty() ? "no serial number" : "serial " + shown_serial(found_serial);
  const std::string expected =
      ram_serial != nullptr ? "serial " + shown_serial(units_of(*ram_serial)) + ", loaded " : "the board loaded ";
  print_failure_line(
      "the board connected again is not the board loaded: found %04x:%04x with %s %s, expected %s%s; nothing was "
      "written to it",
      d.idVendor, d.idProduct, what.c_str(), at_port(found.port).c_str(), expected.c_str(),
      at_port(loaded.port).c_str());
  std::exit(1);
}
