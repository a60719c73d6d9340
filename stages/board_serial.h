// Which serial a board gets: the one stage 1 makes, or the one the board
// presents at the first connection (a firmware update in the field), and
// what becomes of a board that is the instrument already.
#pragma once

#include <optional>
#include <string>

#include "sernum/serial_stage.h"
#include "sernum/sernum.h"
#include "usbdevice/usbdevice.h"

class USTIMER;

enum class SerialSource {
  made,  // VELLAMOR_SERIAL unset or "new": from /ser= or station.txt
  kept,  // "keep": the serial the board presents at the first connection
};

// A board that presents the instrument's pair at the first connection.
enum class FinishedBoard {
  renew,   // VELLAMOR_FINISHED unset: remastered with the serial made, as any board, and said so
  keep,    // "keep": remastered with the serial it presents
  refuse,  // "refuse": left as it is; the run fails
};

struct SerialRules {
  SerialSource source = SerialSource::made;
  FinishedBoard finished = FinishedBoard::renew;
  std::string record;  // VELLAMOR_RECORD, where a /ser= serial stamped before is looked for; empty: none
};

// Stage 1 (sernum/serial_stage.h), unless the board's own serial is kept:
// then nothing is made and nothing read, and stage 2 takes the board's.
// Returns the station number a serial was made from, for the record.
std::optional<double> stage_serial(SERNUM& serial, const SerialRequest& asked, USTIMER& timer,
                                   const SerialRules& rules);

// At the end of stage 2, on the board just connected: a finished board is
// said on standard error, or refused, or keeps its serial; a kept serial is
// put into `serial`. A serial of `serial_number` (the /ser= text) that the
// record shows stamped before with success is refused, unless this board
// presents it. Ends the process with status 1 when the board or the serial
// is refused, or the board presents no serial an image can hold.
void settle_serial(USBDEVICE& board, SERNUM& serial, const char* serial_number, const SerialRules& rules);
