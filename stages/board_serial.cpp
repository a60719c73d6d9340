#include "stages/board_serial.h"

#include <cstdlib>
#include <string>

#include "boardchoice/board_kind.h"
#include "boardchoice/board_words.h"
#include "console/failure.h"
#include "console/shown_text.h"
#include "record/run_record.h"
#include "sernum/serial_stage.h"
#include "usbdevice/protocol.h"

std::optional<double> stage_serial(SERNUM& serial, const SerialRequest& asked, USTIMER& timer,
                                   const SerialRules& rules) {
  if (rules.source == SerialSource::kept) return std::nullopt;
  return stage_serial_number(serial, asked, timer);
}

namespace {

// One serial, one board: a /ser= serial the record shows on a board already
// goes to no other.
void refuse_stamped_before(const USBDEVICE& board, const SERNUM& serial, const std::u16string& presented,
                           const std::string& board_at, const std::string& record) {
  const std::u16string units = units_of(serial);
  if (record.empty() || presented == units) return;
  StampedBefore found;
  std::string error;
  // A dry run's serial is on no board, and a real board's is not the simulated one's.
  if (find_stamped(record, units, board.bus->simulated(), found, error)) {
    print_failure_line("%s is stamped already: the record's line of %s shows it at port %s; %s presents %s",
                       presenting(units).c_str(), shown_text(found.time).c_str(), shown_text(found.port).c_str(),
                       board_at.c_str(), presenting(presented).c_str());
    std::exit(1);
  }
  if (!error.empty())
    print_warning("VELLAMOR_RECORD: cannot read \"%s\" back to see whether %s was stamped before: %s",
                  shown_text(record).c_str(), presenting(units).c_str(), error.c_str());
}

}  // namespace

void settle_serial(USBDEVICE& board, SERNUM& serial, const char* serial_number, const SerialRules& rules) {
  const DriverDevice& device = *board.device;
  const bool finished = classify(board) == BoardKind::finished;
  const std::u16string presented = device.serial_units();
  const std::string board_at = "the board " + at_port(device.enumeration().port);
  if (finished && rules.finished == FinishedBoard::refuse) {
    print_failure_line("%s is already the instrument, with %s: left as it is (VELLAMOR_FINISHED=refuse)",
                       board_at.c_str(), presenting(presented).c_str());
    std::exit(1);
  }
  const bool keep = rules.source == SerialSource::kept || (finished && rules.finished == FinishedBoard::keep);
  if (keep && !serial_from_units(presented, serial)) {
    const char* setting = rules.source == SerialSource::kept ? "VELLAMOR_SERIAL" : "VELLAMOR_FINISHED";
    if (presented.empty())
      print_failure_line("%s presents no serial number to keep (%s=keep)", board_at.c_str(), setting);
    else
      print_failure_line(
          "%s presents a serial number of %zu characters, more than an image holds (32), to keep (%s=keep)",
          board_at.c_str(), presented.size(), setting);
    std::exit(1);
  }
  if (!keep && serial_number != nullptr && serial_number[0] != 0)
    refuse_stamped_before(board, serial, presented, board_at, rules.record);
  if (!finished) return;
  const std::string gets = keep ? "it keeps it" : "it will get " + presenting(units_of(serial));
  print_warning("%s is already the instrument, with %s; %s", board_at.c_str(), presenting(presented).c_str(),
                gets.c_str());
}
