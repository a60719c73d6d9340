// What a board is, by the pair it presents: the one classification every
// command makes, the list of boards, the choice among them and the stages
// alike.
#pragma once

#include <string>

#include "usbdevice/protocol.h"
#include "usbdevice/usbdevice.h"

// Which connection of the run this is: the instrument's pair means one
// thing at the first and another after the RAM load.
enum class Connection {
  first,             // stage 2: the board as it was plugged in
  after_renumerate,  // stage 5: the firmware just loaded, come back
};

enum class BoardKind {
  maker,       // the board maker's firmware: a board to remaster
  instrument,  // the instrument's pair after the RAM load: the firmware just loaded
  finished,    // the instrument's pair as the board was plugged in: remastered before, with a serial of its own
  bare_chip,   // the chip with no boot image in its EEPROM, whoever's device it is
  other,       // none of these: no board of ours
};

BoardKind classify(fx2::VendorProduct pair, Connection connection = Connection::first);

// The board `board` is connected to, by the descriptor it was opened with.
BoardKind classify(const USBDEVICE& board, Connection connection = Connection::first);

// "the instrument", "the maker's firmware", "a bare chip", "another device":
// what vellamor-board's list calls a board of that kind.
const char* kind_words(BoardKind kind);
