// What a record line says of its board, in the words of the station's
// line, its view and the batch's summary: one reading of the record's
// fields for all three.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "record/run_record.h"

namespace station {

enum class Outcome {
  no_remaster,  // a line of another operation (vellamor-board's write)
  failed,
  unstamped,  // success, with an image that had no placeholder
  success,
};

Outcome outcome_of(const RecordFields& f);

// The result as the station tells it: "success", "failed on the simulated
// board (status 1): Not found", "no remaster: write with vellamor-board,
// done", with "; the EEPROM as it was is kept as FILE" where it was.
std::string result_text(const RecordFields& f);
// Its journal priority: 5 notice, 4 warning (unstamped, or no board
// touched), 3 error.
int result_priority(const RecordFields& f);
// "board at 1-4.2, serial 429774.673874: " and the result.
std::string told_line(const RecordFields& f);

// A field's value or "-".
std::string or_dash(std::string_view value);

}  // namespace station
