#include "childruns/run_result.h"

namespace station {

namespace {

bool stamped(std::string_view stamp) { return stamp.starts_with("0x"); }

std::string status_text(const RecordFields& f) { return f.get("status").empty() ? "?" : std::string(f.get("status")); }

}  // namespace

std::string or_dash(std::string_view value) { return value.empty() ? "-" : std::string(value); }

Outcome outcome_of(const RecordFields& f) {
  if (!is_remaster(f)) return Outcome::no_remaster;
  if (f.get("status") != "0") return Outcome::failed;
  if (!stamped(f.get("ram_stamp")) || !stamped(f.get("eeprom_stamp"))) return Outcome::unstamped;
  return Outcome::success;
}

std::string result_text(const RecordFields& f) {
  const std::string where = f.get("board") == "simulated" ? " on the simulated board" : "";
  std::string text;
  switch (outcome_of(f)) {
    case Outcome::no_remaster:
      text = "no remaster: " + std::string(f.get("operation")) + " with vellamor-board" + where +
             (f.get("status") == "0" ? ", done"
                                     : ", failed (status " + status_text(f) + "): " + std::string(f.get("outcome")));
      break;
    case Outcome::failed:
      text = "failed" + where + " (status " + status_text(f) + "): " + std::string(f.get("outcome"));
      break;
    case Outcome::unstamped:
    case Outcome::success: {
      std::string unstamped;
      if (!stamped(f.get("ram_stamp"))) unstamped = "RAM image";
      if (!stamped(f.get("eeprom_stamp")))
        unstamped += (unstamped.empty() ? "" : " and ") + std::string("EEPROM image");
      text = "success" + where + (unstamped.empty() ? "" : ", " + unstamped + " unstamped");
      break;
    }
  }
  if (!f.get("backup").empty()) text += "; the EEPROM as it was is kept as " + std::string(f.get("backup"));
  return text;
}

int result_priority(const RecordFields& f) {
  switch (outcome_of(f)) {
    case Outcome::no_remaster:
      return f.get("status") == "0" ? 5 : 3;
    case Outcome::failed:
      return 3;
    case Outcome::unstamped:
      return 4;
    case Outcome::success:
      break;
  }
  return f.get("board") == "simulated" ? 4 : 5;
}

std::string told_line(const RecordFields& f) {
  return "board at " + or_dash(f.get("port")) + ", serial " + or_dash(f.get("serial")) + ": " + result_text(f);
}

}  // namespace station
