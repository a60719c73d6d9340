// The re-enumerate requests in a board's trace: a run sends one, whichever
// way it waits.
#pragma once

#include <string>
#include <vector>

inline bool is_renumerate_request(const std::string& trace_line) { return trace_line.rfind("40 D3 ", 0) == 0; }

inline int renumerate_requests(const std::vector<std::string>& trace) {
  int n = 0;
  for (const std::string& line : trace) n += is_renumerate_request(line) ? 1 : 0;
  return n;
}
