// A run that polls for the board sends the re-enumerate request again
// where the board ignored it; apart from that its requests are those of a
// run with the fixed wait.
#pragma once

#include <string>
#include <vector>

inline bool is_renumerate_request(const std::string& trace_line) { return trace_line.rfind("40 D3 ", 0) == 0; }

// The trace with each run of re-enumerate requests in a row taken as one.
inline std::vector<std::string> one_renumerate_request_each(const std::vector<std::string>& trace) {
  std::vector<std::string> kept;
  for (const std::string& line : trace)
    if (!(is_renumerate_request(line) && !kept.empty() && kept.back() == line)) kept.push_back(line);
  return kept;
}

inline int renumerate_requests(const std::vector<std::string>& trace) {
  int n = 0;
  for (const std::string& line : trace) n += is_renumerate_request(line) ? 1 : 0;
  return n;
}
