// The stages of a remaster that talk to the board. Each prints its own
// progress and ends the process with status 1 when it fails.
#pragma once

#include <cstdint>

#include "timeutil/sleep.h"
#include "usbdevice/usbdevice.h"

// How stage 5 waits for the loaded firmware to come back.
enum class Reconnect {
  wait,  // VELLAMOR_RECONNECT unset or "wait": the fixed ten seconds
  poll,  // "poll": as soon as the new enumeration is there, ten seconds at most
};

// Stage 5's way of waiting, and the time it waits in.
struct Reenumeration {
  Reconnect mode;
  WaitClock& clock;
};

void stage_first_connection(USBDEVICE& board);
void stage_ram_load(USBDEVICE& board, const uint8_t* image, int32_t size, const char* ram_file_name);
void stage_reenumeration(USBDEVICE& board, const Reenumeration& how);
void stage_eeprom_write(USBDEVICE& board, const uint8_t* image, int32_t size, const char* eeprom_file_name);
// Ends the process: status 0 after a verified write.
[[noreturn]] void stage_verification(USBDEVICE& board, const uint8_t* image, int32_t size, uint8_t* readback);
