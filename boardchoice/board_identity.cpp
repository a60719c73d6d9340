#include "boardchoice/board_identity.h"

#include <cstdlib>

#include "boardchoice/board_words.h"
#include "boardchoice/listing.h"
#include "console/failure.h"

void refuse_a_shared_serial(usb::HeldPortsBus& bus, const usb::Enumeration& board, const std::u16string& serial,
                            bool its_own) {
  if (serial.empty()) return;
  for (const ListedBoard& other : list_whole_bus(bus, &board)) {
    if (!other.opened || other.serial != serial) continue;
    const std::string shown = presenting(serial), there = at_port(other.enumeration.port), here = at_port(board.port);
    if (its_own)
      print_failure_line(
          "the board %s presents %s too, as the board %s does: after the RAM load that serial could not tell the two "
          "apart; unplug the other board or give it a serial of its own; nothing was sent to either",
          there.c_str(), shown.c_str(), here.c_str());
    else
      print_failure_line(
          "%s is on the board %s already: stamped here it would be on two boards; nothing was sent to "
          "the board %s",
          shown.c_str(), there.c_str(), here.c_str());
    std::exit(1);
  }
}

Identity identify(const usb::Enumeration& loaded, const RamSerial& ram_serial, const usb::Enumeration& found,
                  const std::u16string& found_serial) {
  if (found == loaded) return Identity::same_enumeration;
  const bool at_the_port = !loaded.port.empty() && found.port == loaded.port;
  if (ram_serial.serial != nullptr)
    return found_serial == units_of(*ram_serial.serial) && (!ram_serial.its_own || at_the_port)
               ? Identity::stamped_serial
               : Identity::wrong_board;
  return at_the_port ? Identity::port_only : Identity::wrong_board;
}

void confirm_loaded_board(USBDEVICE& board, const usb::Enumeration& loaded, const RamSerial& ram_serial) {
  const DriverDevice& device = *board.device;
  const usb::Enumeration found = device.enumeration();
  const std::u16string found_serial = device.serial_units();
  const Identity identity = identify(loaded, ram_serial, found, found_serial);
  if (identity == Identity::same_enumeration || identity == Identity::stamped_serial) return;
  if (identity == Identity::port_only) {
    print_warning(
        "the RAM image was loaded without a serial of this run, so the board connected again presents none: only "
        "its port, %s, says it is the board loaded",
        found.port.c_str());
    return;
  }
  usb::USB_DEVICE_DESCRIPTOR d{};
  device.device_descriptor(&d);
  const std::string expected =
      ram_serial.serial != nullptr ? presenting(units_of(*ram_serial.serial)) + ", loaded " : "the board loaded ";
  print_failure_line(
      "the board connected again is not the board loaded: found %04x:%04x with %s %s, expected %s%s; nothing was "
      "written to it",
      d.idVendor, d.idProduct, presenting(found_serial).c_str(), at_port(found.port).c_str(), expected.c_str(),
      at_port(loaded.port).c_str());
  std::exit(1);
}
