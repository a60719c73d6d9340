#include "stages/sequence.h"

#include <cstdlib>

#include "console/failure.h"
#include "stages/board_stages.h"
#include "stages/key_pause.h"

void run_stages(Run& run, const Steps& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!steps[i]) continue;
    run.begin(static_cast<Stage>(i + 1));
    steps[i](run);
  }
  // No command's steps may end without saying how the run ended.
  std::abort();
}

namespace {

void make_serial(Run& run) {
  run.record.station = stage_serial(run.serial, run.serial_asked, run.timer, run.serial_rules);
}

void connect_first(Run& run) {
  stage_first_connection(run.board, run.serial, run.serial_asked.number, run.serial_rules, run.held);
}

// Both images stamped with the run's serial; `pause` after the warning for
// an image without placeholder.
void prepare_images(Run& run, void (*pause)()) {
  Images& i = run.images;
  i.ram_size = prepare_image({run.files.ram, i.ram, RAM_IMAGE, &run.serial, pause, &run.record.ram});
  i.eeprom_size = prepare_image(
      {run.files.eeprom, i.eeprom, EEPROM_IMAGE, &run.serial, pause, &run.record.eeprom, Unbootable::lost_refused});
}

void verify(Run& run) {
  stage_verification(run.board, run.images.eeprom.data(), run.images.eeprom_size, run.images.readback.data());
}

void no_pause() {}

}  // namespace

void load_ram(Run& run) { stage_ram_load(run.board, run.images.ram.data(), run.images.ram_size, run.files.ram.shown); }

void reconnect_loaded_board(Run& run) { stage_reenumeration(run.board, run.reconnect, run.ram_serial()); }

void write_eeprom(Run& run) {
  RunRecord& r = run.record;
  if (run.backup.fd >= 0) r.backup = keep_eeprom(run.board, run.backup, r.first_serial, r.port);
  stage_eeprom_write(run.board, run.images.eeprom.data(), run.images.eeprom_size, run.files.eeprom.shown);
}

void run_remaster(Run& run) {
  run_stages(run, {
                      make_serial,                                      // 1
                      connect_first,                                    // 2
                      [](Run& r) { prepare_images(r, wait_for_key); },  // 3
                      load_ram,                                         // 4
                      reconnect_loaded_board,                           // 5
                      write_eeprom,                                     // 6
                      verify,                                           // 7
                  });
}

void run_checks(Run& run) {
  run_stages(run, {
                      make_serial,  // 1
                      nullptr,      // 2
                      [](Run& r) {  // 3
                        prepare_images(r, no_pause);
                        print_warning(
                            "VELLAMOR_CHECK: the serial and both images are as a run makes them; no board was "
                            "touched");
                        std::exit(0);
                      },
                  });
}
