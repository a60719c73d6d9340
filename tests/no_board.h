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

inline const std::string no_board_line =
    "vellamor: no board found as 16d0:05b4 or 151f:0023: check the cable and whether lsusb lists it, "
    "install the udev rule (FILES in vellamor(1)), or make a dry run with VELLAMOR_BOARD=sim\n";
