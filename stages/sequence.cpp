#include "stages/sequence.h"

#include <cstdlib>

#include "console/failure.h"
#include "record/run_record.h"
#include "stages/board_stages.h"
#include "stages/images.h"
#include "stages/key_pause.h"
#include "timeutil/ustimer.h"

SERNUM serial;
uint8_t RAM_image[fx2::program_memory_size];
uint8_t EEPROM_image[fx2::eeprom_size];
uint8_t EEPROM_readback[fx2::eeprom_size];
int32_t RAM_size;
int32_t EEPROM_size;

void run_remaster(USBDEVICE& board, USTIMER& timer, const SerialRequest& serial_asked, const FileNames& files,
                  const Reenumeration& reconnect, const SerialRules& serial_rules, const BackupFolder& backup) {
  // The stage under way, for the record: a run that fails says where.
  run_record.stage = 1;
  stage_serial(serial, serial_asked, timer, serial_rules);
  run_record.stage = 2;
  stage_first_connection(board, serial, serial_asked.number, serial_rules);
  run_record.stage = 3;
  RAM_size = prepare_image({files.ram, RAM_image, RAM_IMAGE, &serial, wait_for_key, &run_record.ram});
  EEPROM_size = prepare_image({files.eeprom, EEPROM_image, EEPROM_IMAGE, &serial, wait_for_key, &run_record.eeprom});
  run_record.stage = 4;
  stage_ram_load(board, RAM_image, RAM_size, files.ram.shown);
  run_record.stage = 5;
  stage_reenumeration(board, reconnect, run_record.ram.stamped_at >= 0 ? &serial : nullptr);
  run_record.stage = 6;
  stage_eeprom_write(board, EEPROM_image, EEPROM_size, files.eeprom.shown, backup);
  run_record.stage = 7;
  stage_verification(board, EEPROM_image, EEPROM_size, EEPROM_readback);
}

namespace {

void no_pause() {}

}  // namespace

void run_checks(USTIMER& timer, const SerialRequest& serial_asked, const FileNames& files,
                const SerialRules& serial_rules) {
  stage_serial(serial, serial_asked, timer, serial_rules);                         // 1
  RAM_size = prepare_image({files.ram, RAM_image, RAM_IMAGE, &serial, no_pause});  // 3
  EEPROM_size = prepare_image({files.eeprom, EEPROM_image, EEPROM_IMAGE, &serial, no_pause});
  print_hint("VELLAMOR_CHECK: the serial and both images are as a run makes them; no board was touched");
  std::exit(0);
}
