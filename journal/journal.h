// Each board's result as one entry of the journal, through libsystemd, and
// the line's view read back from the journal's files.
#pragma once

#include <string>
#include <vector>

#include "childruns/run_result.h"
#include "lineview/line_view.h"

namespace station {

// The MESSAGE_ID of every board's entry, which the line's view looks for.
inline constexpr char board_message_id[] = "e59cb79a237d41869d2659becb44a09b";

// The entry's fields, NAME=VALUE: the told line, its priority, the ID, the
// unit's name for PORT, a VELLAMOR_ field for each field of the record line
// that is not empty (the record field's name in capitals), and OBJECT_PID,
// the station command's process, so that the journal names the unit of an
// entry whose sender has gone before it is read.
std::vector<std::string> board_entry(const RecordFields& line, const std::string& message, int priority,
                                     const std::string& port, long pid);

// Sends the entry to the journal (sd_journal_sendv). False with `error`
// when the journal did not take it.
bool send_entry(const std::vector<std::string>& fields, std::string& error);

// Whether standard output is the journal's stream, as systemd gives it to
// a unit (JOURNAL_STREAM), so that a line may carry its priority.
bool output_is_journal_stream();

// The board entries that root sent, from the journal files in `folder`
// (empty: this machine's journal), into `tally`, in the journal's order,
// with the second look the tally asks for. False with `error` when the
// journal cannot be opened or read.
bool read_board_entries(const std::string& folder, LineTally& tally, std::string& error);

}  // namespace station
