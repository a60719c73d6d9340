#include "boardchoice/board_identity.h"

#include <cstdlib>

#include "boardchoice/board_words.h"
#include "console/failure.h"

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
      ram_serial != nullptr ? presenting(units_of(*ram_serial)) + ", loaded " : "the board loaded ";
  print_failure_line(
      "the board connected again is not the board loaded: found %04x:%04x with %s %s, expected %s%s; nothing was "
      "written to it",
      d.idVendor, d.idProduct, presenting(found_serial).c_str(), at_port(found.port).c_str(), expected.c_str(),
      at_port(loaded.port).c_str());
  std::exit(1);
}
