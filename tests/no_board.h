// What the command says when neither identifier finds a board: its lines
// on standard output, and the next steps on standard error.
#pragma once

#include <string>

inline const std::string no_board_found =
    "USBDEVICE::connect(): 0 device(s) found\n"
    "Couldn't open GUID_MORVANE_6120B, trying GUID_OK\n"
    "USBDEVICE::connect(): 0 device(s) found\n"
    "Morvane 6120B endpoints not found, looking for OEM firmware\n"
    "Not found\n";

// Over USB, at the first connection.
inline const std::string no_board_line =
    "vellamor: no board found as 16d0:05b4 or 151f:0023: check the cable and whether lsusb lists it, "
    "install the udev rule (FILES in vellamor(1)), or make a dry run with VELLAMOR_BOARD=sim\n";

inline std::string at_port(const std::string& port) { return port.empty() ? "" : " at port " + port; }

// On the simulated board, at the first connection.
inline std::string no_simulated_board_line(const std::string& port = "") {
  return "vellamor: no simulated board found as 16d0:05b4 or 151f:0023" + at_port(port) +
         ": see boards= in VELLAMOR_SIM\n";
}

// After the re-enumeration: the firmware loaded into RAM did not come back.
inline std::string not_back_line(const std::string& port = "") {
  return "vellamor: the firmware loaded into RAM did not come back as 16d0:05b4 or 151f:0023" + at_port(port) +
         ": check that the .bix is the right firmware for this board, then replug the board and run again\n";
}
