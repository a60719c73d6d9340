// The seven stages of a remaster, in the order they run.
#pragma once

#include <cstdint>
#include <string_view>

#include "sernum/serial_stage.h"
#include "sernum/sernum.h"
#include "stages/board_serial.h"
#include "stages/eeprom_backup.h"
#include "stages/images.h"
#include "stages/reenumeration.h"
#include "usbdevice/protocol.h"

class USTIMER;

// The stages by their numbers, as the record's stage field gives them and
// the station's view names them: 0 is before the first (a setting, the
// port's lock). The build hands the list to vellamor-station.
inline constexpr std::string_view stage_names[] = {
    "start",    "serial number",  "first connection", "images",
    "RAM load", "re-enumeration", "EEPROM write",     "verification",
};

extern SERNUM serial;
extern uint8_t RAM_image[fx2::program_memory_size];
extern uint8_t EEPROM_image[fx2::eeprom_size];
extern uint8_t EEPROM_readback[fx2::eeprom_size];
extern int32_t RAM_size;
extern int32_t EEPROM_size;
// The two image files.
struct FileNames {
  ImageName ram;
  ImageName eeprom;
};

// Runs stages 1 to 7; every path ends the process, with status 0 only
// after a verified write. `reconnect` is how stage 5 waits for the board,
// `serial_rules` which serial the board gets, `backup` where stage 6 keeps
// the EEPROM first.
[[noreturn]] void run_remaster(USBDEVICE& board, USTIMER& timer, const SerialRequest& serial_asked,
                               const FileNames& files, const Reenumeration& reconnect, const SerialRules& serial_rules,
                               const BackupFolder& backup);

// What a run would run short of the board: stages 1 and 3, with their
// messages, the key pause left out. Ends the process as the first failure
// would end the run, else with status 0 and one line on standard error.
[[noreturn]] void run_checks(USTIMER& timer, const SerialRequest& serial_asked, const FileNames& files,
                             const SerialRules& serial_rules);
