// The last step of stage 5: the board connected again must be the board
// whose RAM was loaded, before anything is written to its EEPROM. A port
// says where a board is, not which one: a board pulled out meanwhile and
// another plugged in at its place sits at the same port.
#pragma once

#include <string>

#include "sernum/sernum.h"
#include "usbdevice/bus.h"
#include "usbdevice/usbdevice.h"

// What proves that the board found is the board loaded.
enum class Identity {
  same_enumeration,  // the very enumeration that was loaded: it never left the bus
  stamped_serial,    // a new enumeration that presents the serial stamped into the RAM image
  port_only,         // the RAM image had no placeholder: a new enumeration at the port of the loaded board
  wrong_board,       // none of these
};

// `loaded` is the enumeration the RAM image went to; `ram_serial` the serial
// stamped into that image, null when it had no placeholder.
Identity identify(const usb::Enumeration& loaded, const SERNUM* ram_serial, const usb::Enumeration& found,
                  const std::u16string& found_serial);

// Checks the board `board` is connected to now. A board proven only by its
// port gets one warning; a wrong one ends the process with status 1 and a
// line that says what was found and what was expected.
void confirm_loaded_board(USBDEVICE& board, const usb::Enumeration& loaded, const SERNUM* ram_serial);
