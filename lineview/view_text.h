// The view's counts as text for a terminal, or as tab-separated rows for a
// spreadsheet, each view under a heading row; and its warnings.
#pragma once

#include <cstdio>
#include <string>

#include "lineview/line_view.h"

namespace station {

void print_view(const LineCounts& counts, bool tsv, std::FILE* out);

// The station view's low_yield cell: yes or no where a threshold is set
// and the station ran in the last hour, else empty.
std::string low_yield_cell(const LineCounts& counts, const StationRow& station);

// The warnings and what was left out of the counts, one line each after
// `program`'s name, on `err`.
void print_view_notes(const LineCounts& counts, const char* program, std::FILE* err);

}  // namespace station
