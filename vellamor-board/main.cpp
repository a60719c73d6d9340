// vellamor-board: lists the boards within reach, shows what an EEPROM image
// is, makes one from firmware, and saves, checks and restores a board's
// EEPROM, without remastering the board.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/failure.h"
#include "run/command_process.h"
#include "stages/sequence.h"
#include "vellamor-board/command_line.h"
#include "vellamor-board/firmware_boot_image.h"
#include "vellamor-board/inspection.h"
#include "vellamor-board/operations.h"
#include "version.h"

namespace {

int inspect_all(const std::vector<std::string>& files) {
  bool all_boot = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) std::printf("\n");
    all_boot = inspect_file(files[i].c_str()) && all_boot;
  }
  return all_boot ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  begin_console("vellamor-board");
  const Environment environment = read_settings();
  const BoardCommandLine line = check_board_command_line(argc, argv);
  switch (line.operation) {
    case BoardCommandLine::refused:
      print_warning("%s", line.error.c_str());
      return 2;
    case BoardCommandLine::help:
      std::printf("%s", board_usage_text());
      return 0;
    case BoardCommandLine::version:
      std::printf("vellamor-board %s\n", project_version());
      return 0;
    case BoardCommandLine::inspect:
      return inspect_all(line.files);
    case BoardCommandLine::boot_image:
      run_boot_image(line.files[0].c_str(), line.files[1].c_str(), line.boot);
    default:
      break;
  }
  BackupFolder backup;
  // Only a write changes the board, and only its line is recorded.
  if (line.operation == BoardCommandLine::write) {
    begin_record(environment, "write");
    open_backup_setting(environment.backup, backup);
  }
  if (line.operation == BoardCommandLine::list) run_list(*reach_board(environment).held);
  const char* ram = line.files[0].c_str();
  const char* image = line.files[1].c_str();
  Run run = run_of(environment, {line.serial_number.c_str(), line.option_string.c_str()}, {{ram}, {image}}, backup);
  const BoardAccess& access = reach_board(environment, run);
  const BoardsInReach choice{*access.held, access.rules};
  if (line.operation == BoardCommandLine::read) run_read(run, choice, image);
  if (line.operation == BoardCommandLine::verify) run_verify(run, choice);
  run_write(run, choice, line.unbootable);
}
