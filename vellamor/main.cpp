// vellamor: turns a stock FX2LP board into the instrument in one run.
#include <cstdlib>
#include <string>

#include "console/failure.h"
#include "run/command_process.h"
#include "stages/eeprom_backup.h"
#include "stages/sequence.h"
#include "vellamor/command_line.h"

int main(int argc, char** argv) {
  begin_console("vellamor");
  const Environment environment = read_settings();
  // A help or usage text is no run of a board: nothing is locked, made or recorded.
  const CommandLine line = check_command_line(argc, argv);
  if (line.verdict != CommandLine::accepted) std::exit(print_command_line(line));
  // The board's serial is stamped as it is: a text of the command line would be lost.
  if (environment.serial.source == SerialSource::kept && (!line.serial_number.empty() || !line.option_string.empty()))
    fail_on_setting("VELLAMOR_SERIAL", "\"keep\" stamps the serial the board presents; leave /ser= and /opt= out");
  BackupFolder backup;
  const std::string ram = image_name_shown({line.ram.c_str(), argv[1]});
  const std::string eeprom = image_name_shown({line.eeprom.c_str(), argv[2]});
  Run run = run_of(environment, {line.serial_number.c_str(), line.option_string.c_str()},
                   {{ram.c_str(), argv[1]}, {eeprom.c_str(), argv[2]}}, backup);
  // A check reaches no board: nothing is locked, made or recorded; the lock
  // folder a run would take is looked at.
  if (environment.check) {
    open_backup_setting(environment.backup, backup);
    check_board_access(environment);
    print_command_line(line);
    run_checks(run);
  }
  begin_record(environment, "remaster");
  open_backup_setting(environment.backup, backup);
  reach_board(environment, run);
  print_command_line(line);
  run_remaster(run);
}
