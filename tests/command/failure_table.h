// The table of failure messages in doc/behaviour.md ("When something goes
// wrong"), read back so that tests can hold its texts against what the
// command prints.
#pragma once

#include <fstream>
#include <string>
#include <vector>

struct FailureRow {
  std::string cell;                   // the Message cell, as written
  std::vector<std::string> messages;  // its quoted texts, \" read as "
};

// The rows of the table, in order; none when the page has no such table.
inline std::vector<FailureRow> failure_table(const std::string& page = VELLAMOR_BEHAVIOUR_PAGE) {
  std::ifstream in(page);
  std::vector<FailureRow> rows;
  bool in_section = false, in_table = false;
  for (std::string line; std::getline(in, line);) {
    // A heading of any level ends the section or begins it.
    if (line.rfind("#", 0) == 0) {
      const std::size_t text = line.find_first_not_of('#');
      in_section =
          text != std::string::npos && line.compare(text, std::string::npos, " When something goes wrong") == 0;
      continue;
    }
    if (!in_section) continue;
    if (line.rfind("| Message |", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table || line.rfind("|---", 0) == 0) continue;
    if (line.rfind("| ", 0) != 0) {
      in_table = false;
      continue;
    }
    FailureRow row;
    row.cell = line.substr(2, line.find(" | ", 2) - 2);
    std::string* quoted = nullptr;
    for (std::size_t i = 0; i < row.cell.size(); ++i) {
      const char c = row.cell[i];
      if (c == '\\' && i + 1 < row.cell.size() && row.cell[i + 1] == '"') {
        if (quoted) *quoted += '"';
        ++i;
      } else if (c == '"') {
        quoted = quoted ? nullptr : &row.messages.emplace_back();
      } else if (quoted) {
        *quoted += c;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// Whether `output` holds `message`, each "..." in it standing for any text.
inline bool message_shown(const std::string& message, const std::string& output) {
  std::size_t at = 0;
  for (std::size_t from = 0;;) {
    const std::size_t gap = message.find("...", from);
    const std::string piece = message.substr(from, gap == std::string::npos ? std::string::npos : gap - from);
    at = output.find(piece, at);
    if (at == std::string::npos) return false;
    at += piece.size();
    if (gap == std::string::npos) return true;
    from = gap + 3;
  }
}

// The messages of the row whose Message cell begins with `cell_start`
// that `output` does not show; the cell itself when there is no such row.
inline std::vector<std::string> messages_not_shown(const std::string& cell_start, const std::string& output) {
  for (const FailureRow& row : failure_table()) {
    if (row.cell.rfind(cell_start, 0) != 0) continue;
    std::vector<std::string> missing;
    for (const std::string& message : row.messages)
      if (!message_shown(message, output)) missing.push_back(message);
    return missing;
  }
  return {"no row of the failure table begins with " + cell_start};
}
