// The view's counts as text for a terminal, or as tab-separated rows for a
// spreadsheet, each view under a heading row; and its warnings.
#pragma once

#include <cstdio>

#include "station/line_view.h"

namespace station {

void print_view(const LineCounts& counts, bool tsv, std::FILE* out);

// The warnings and what was left out of the counts, one line each after
// `program`'s name, on `err`.
void print_view_notes(const LineCounts& counts, const char* program, std::FILE* err);

}  // namespace station
