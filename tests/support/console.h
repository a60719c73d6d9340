// What the command prints, as a technician reads it, built from its pieces
// for the tests to hold whole outputs to. The texts are the tests' own, so
// that a wrong one in the command is caught.
#pragma once

#include <string>

#include "usbdevice/bus.h"

// The banner over every run, with this build's date.
std::string banner();

inline const std::string usage =
    "Usage: vellamor eeprom_file_image.bix eeprom_RAM_image.iic \n"
    "                [/ser:serial_number] [/opt:option_string]\n";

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

// The pieces of a connection: the count under one identifier, nothing
// opened under the instrument's, and the search for the maker's firmware
// on a board without the instrument's endpoints.
std::string devices_found(int boards);
inline const std::string trying_the_maker = "Couldn't open GUID_MORVANE_6120B, trying GUID_OK\n";
std::string maker_firmware(bool found);
inline const std::string must_disconnect = "Error: Must disconnect all non-target devices first\n";

// Whole connections. The instrument found at once, its serial shown as
// `shown`; the maker's firmware on `boards` boards; the maker's identifier
// answering with the instrument's endpoints; no board under either.
std::string instrument_found(const std::string& shown);
std::string maker_found(int boards = 1);
std::string maker_with_endpoints(int boards = 1);
std::string no_board_found();
// The next steps on standard error when no board is found on the
// simulated board, and after the re-enumeration; `port` is the pinned one,
// if any.
std::string no_simulated_board_line(const std::string& port = "");
std::string not_back_line(const std::string& port = "");
// The same for a board that came back only after the fixed wait gave up.
std::string back_late_line(const std::string& port = "");

// A transfer of the EEPROM that fails: the request's own message (level 4),
// and stage 6's failure after it, for the image `file`, without a line end.
inline const std::string eeprom_write_failure = "EEPROM write failure\n";
inline const std::string eeprom_read_error = "EEPROM read error\n";
std::string eeprom_write_failed(const std::string& file);

// Stage 2's line for the bare chip at a pinned port, with what becomes of
// it; and the hints of no board found when a bare chip is at `port`, for a
// run pinned there that refuses it and for one not pinned.
inline constexpr char remastered_from_scratch[] = "it is remastered from scratch, as the maker's board";
std::string bare_chip_line(const std::string& port, const std::string& fate = remastered_from_scratch);
std::string bare_chip_refused_line(const std::string& port);
std::string bare_chip_elsewhere_line(const std::string& port);

// The same lines on standard error as vellamor-board says them: its own
// name begins each, where vellamor's does.
std::string as_board_says(const std::string& lines);

// Stage 5's failure when the board connected again is another one: what
// was found ("16d0:05b4 with serial FINISHED at port 1-1") and what was
// expected ("serial 1234, loaded at port 1-1").
std::string wrong_board_line(const std::string& found, const std::string& expected);
// The refusal of a board at `port` that presents `serial` as the board at
// `twin_port` does: after the RAM load nothing could tell the two apart.
std::string twin_serial_line(const std::string& serial, const std::string& port, const std::string& twin_port);
// Stage 2's line for a board that is the instrument already: `was` what
// it presents ("serial SIM00001", "no serial number"), `then` what becomes
// of it ("it will get serial 1234", "it keeps it").
std::string already_instrument_line(const std::string& port, const std::string& was, const std::string& then);

// The warning when only the port vouches for the board connected again.
std::string port_only_line(const std::string& port);

// A run not pinned that took a board beside a bare chip at `port`.
std::string bare_chip_left_line(const std::string& port);

// Stage 3's warning of an EEPROM image that starts no firmware, with `why`
// the chip's fate ("no boot image: the chip comes up as the bare chip
// 04b4:8613"); and that line for the remaster fixtures' b.iic, which holds
// no boot image.
std::string no_firmware_line(const std::string& image, const std::string& why);
inline constexpr char bare_chip_fate[] = "no boot image: the chip comes up as the bare chip 04b4:8613";
std::string no_firmware_line(const std::string& image = "b.iic");

// The 14 lines print_device_descriptor shows for `d`; `serial_line`
// follows "iSerialNumber = " ("0x3 (SIM00001)", "0x0 (None)").
std::string descriptor_dump(const usb::USB_DEVICE_DESCRIPTOR& d, const std::string& serial_line);
// The simulated board's, under the maker's firmware and as the instrument.
std::string oem_dump(const std::string& serial_line = "0x3 (SIM00001)");
std::string instrument_dump(const std::string& serial_line);
// The chip with no boot image: 04B4:8613 and no strings.
std::string bare_chip_dump();
