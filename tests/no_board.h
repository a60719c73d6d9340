// The line on standard error when neither identifier finds a board.
#pragma once

#include <string>

inline const std::string no_board_line =
    "vellamor: no board found as 16d0:05b4 or 151f:0023: check the cable and whether lsusb lists it, "
    "install the udev rule (FILES in vellamor(1)), or make a dry run with VELLAMOR_BOARD=sim\n";
