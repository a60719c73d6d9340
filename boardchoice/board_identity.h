// The last step of stage 5: the board connected again must be the board
// whose RAM was loaded, before anything is written to its EEPROM. A port
// says where a board is, not which one: a board pulled out meanwhile and
// another plugged in at its place sits at the same port.
#pragma once

#include <string>

#include "boardchoice/held_ports.h"
#include "sernum/sernum.h"
#include "usbdevice/bus.h"
#include "usbdevice/usbdevice.h"

// The serial stamped into the RAM image, which the firmware loaded presents.
struct RamSerial {
  const SERNUM* serial = nullptr;  // null: the image had no placeholder
  // The board presented it already at the first connection (its own serial,
  // kept or given again, or vellamor-board's stamping): a board that
  // presents it after the load may then be the board as it was, or a twin,
  // so it proves the board only at the port it was loaded at.
  bool its_own = false;
};

// At the first connection, before anything is sent to the board
// (`board`): another board on the bus, beneath the run's pin, that presents
// `serial`, the serial the RAM image will carry, ends the process with
// status 1 and a line that names its port. Such a serial would be on two
// boards, and could not tell the board loaded from the other after the
// reconnection. Boards another run holds are left alone, unopened.
void refuse_a_shared_serial(usb::HeldPortsBus& bus, const usb::Enumeration& board, const std::u16string& serial,
                            bool its_own);

// What proves that the board found is the board loaded.
enum class Identity {
  same_enumeration,  // the very enumeration that was loaded: it never left the bus
  stamped_serial,    // a new enumeration that presents the serial stamped into the RAM image
                     // (the board's own serial: at the port it was loaded at)
  port_only,         // the RAM image had no placeholder: a new enumeration at the port of the loaded board
  wrong_board,       // none of these
};

// `loaded` is the enumeration the RAM image went to; `ram_serial` the serial
// stamped into that image. No other board presented that serial at the
// first connection (refuse_a_shared_serial).
Identity identify(const usb::Enumeration& loaded, const RamSerial& ram_serial, const usb::Enumeration& found,
                  const std::u16string& found_serial);

// Checks the board `board` is connected to now. A board proven only by its
// port gets one warning; a wrong one ends the process with status 1 and a
// line that says what was found and what was expected.
void confirm_loaded_board(USBDEVICE& board, const usb::Enumeration& loaded, const RamSerial& ram_serial);
