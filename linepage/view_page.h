// The view's counts as one page for a browser: the line at a glance, in
// charts with a table under each, from the very counts the text view
// prints (lineview/line_view.h). The page is whole in itself: no script, and
// nothing fetched from anywhere.
#pragma once

#include <string>
#include <string_view>

#include "lineview/line_view.h"

namespace station {

struct PageSource {
  std::string made_from;  // in words: "the record /var/log/vellamor/record.tsv"
  long long made_at = 0;  // seconds since 1970, UTC: the page's time, which the ports' ages count to
};

std::string line_page(const LineCounts& counts, const PageSource& source);

// Text from a record or a journal as page text: &, <, >, quotes escaped,
// and each ill-formed sequence of bytes (as a browser decodes UTF-8) one
// U+FFFD, so that the page is UTF-8 and shows what a browser would show.
std::string html_text(std::string_view text);

}  // namespace station
