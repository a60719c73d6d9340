// The seven stages of a remaster, in the order they run, and what they
// work on: every command runs the stages it needs of this one list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string_view>
#include <vector>

#include "boardchoice/board_identity.h"
#include "boardchoice/held_ports.h"
#include "record/run_record.h"
#include "sernum/serial_stage.h"
#include "sernum/sernum.h"
#include "stages/board_serial.h"
#include "stages/eeprom_backup.h"
#include "stages/images.h"
#include "stages/reenumeration.h"
#include "usbdevice/protocol.h"
#include "usbdevice/usbdevice.h"

class USTIMER;

// The stages by their numbers, as the record's stage field gives them.
enum class Stage {
  start,  // before the first: a setting, the port's lock
  serial_number,
  first_connection,
  images,
  ram_load,
  reenumeration,
  eeprom_write,
  verification,
};
inline constexpr std::size_t stage_count = 7;

// Their names, as the station's view shows them.
inline constexpr std::string_view stage_names[] = {
    "start",    "serial number",  "first connection", "images",
    "RAM load", "re-enumeration", "EEPROM write",     "verification",
};
static_assert(std::size(stage_names) == stage_count + 1);

// The two image files.
struct FileNames {
  ImageName ram;
  ImageName eeprom;
};

// The images as the board gets them, and the EEPROM as it is read back.
struct Images {
  std::vector<uint8_t> ram = std::vector<uint8_t>(fx2::program_memory_size);
  int32_t ram_size = 0;  // the bytes loaded
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(fx2::eeprom_size);
  int32_t eeprom_size = 0;
  std::vector<uint8_t> readback = std::vector<uint8_t>(fx2::eeprom_size);
};

// What the stages of one run work on, made by the command and passed down.
struct Run {
  USBDEVICE& board;
  USTIMER& timer;
  SERNUM& serial;     // made in stage 1, or the board's own
  RunRecord& record;  // written at exit
  SerialRequest serial_asked;
  SerialRules serial_rules;
  FileNames files;
  Reenumeration reconnect;
  const BackupFolder& backup;  // where stage 6 keeps the EEPROM first
  Images images;

  // The stage under way, for the record: a run that fails says where.
  void begin(Stage stage) { record.stage = static_cast<int>(stage); }
  // The run's bus without the other runs' boards, for a look at the other
  // boards at the first connection; null: no look.
  usb::HeldPortsBus* held = nullptr;

  // The serial stamped into the RAM image, which the firmware loaded
  // presents, and whether the board presented it at the first connection.
  RamSerial ram_serial() const {
    if (record.ram.stamped_at < 0) return {};
    return {&serial, record.connected && record.first_serial == units_of(serial)};
  }
};

// What a command does in each stage, 1 to 7; an empty step is a stage it
// leaves out.
using Step = std::function<void(Run&)>;
using Steps = std::array<Step, stage_count>;

// Runs the steps in the stages' order, each stage recorded as it begins.
// The last step ends the process, as every command's does.
[[noreturn]] void run_stages(Run& run, const Steps& steps);

// The steps both commands take alike.
void load_ram(Run& run);                // 4: the RAM image runs on the board
void reconnect_loaded_board(Run& run);  // 5: and the board connected again is the board loaded
void write_eeprom(Run& run);            // 6: kept first where the run has a backup folder

// A remaster: stages 1 to 7. Every path ends the process, with status 0
// only after a verified write.
[[noreturn]] void run_remaster(Run& run);

// What a run would run short of the board: stages 1 and 3, with their
// messages, the key pause left out. Ends the process as the first failure
// would end the run, else with status 0 and one line on standard error.
[[noreturn]] void run_checks(Run& run);
