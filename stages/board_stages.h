// The stages of a remaster that talk to the board, but for stage 5
// (stages/reenumeration.h). Each prints its own progress and ends the
// process with status 1 when it fails.
#pragma once

#include <cstdint>

#include "boardchoice/held_ports.h"
#include "stages/board_serial.h"
#include "usbdevice/usbdevice.h"

// Stage 2 without the serial: connects and shows the board. A bare chip,
// which only a pinned run opens, is said on standard error, with what
// becomes of it: `bare_chip_fate`.
void connect_and_show(USBDEVICE& board, const char* bare_chip_fate);
// Connects and shows the board, then settles its serial as `rules` say
// (stages/board_serial.h); `serial_number` is the /ser= text. A serial
// that another board on `bus` presents is refused (refuse_a_shared_serial);
// without `bus`, nothing is looked at.
void stage_first_connection(USBDEVICE& board, SERNUM& serial, const char* serial_number, const SerialRules& rules,
                            usb::HeldPortsBus* bus = nullptr);
void stage_ram_load(USBDEVICE& board, const uint8_t* image, int32_t size, const char* ram_file_name);
// Writes the image as USBDEVICE::write_EEPROM_header_last does.
void stage_eeprom_write(USBDEVICE& board, const uint8_t* image, int32_t size, const char* eeprom_file_name);
// Stage 7 up to its verdict: the whole EEPROM read back into `readback`
// and the image's bytes compared, on the open line "Verifying new EEPROM
// image ... ". Ends the process with status 1 when they differ or the
// read fails.
void verify_eeprom_write(USBDEVICE& board, const uint8_t* image, int32_t size, uint8_t* readback);
// Ends the process: status 0 after a verified write.
[[noreturn]] void stage_verification(USBDEVICE& board, const uint8_t* image, int32_t size, uint8_t* readback);
