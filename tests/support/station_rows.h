// Station files and the serial number each gives at a fixed UTC time: one
// table, held at two levels, the serial stage alone (tests/sernum) and the
// whole command on the simulated board (tests/command). A row is one line.
#pragma once

struct StationRow {
  const char* station;  // station.txt, byte for byte
  const char* utc;      // the clock, "YYYY-MM-DD hh:mm:ss"
  const char* option;   // the /opt= text; "" for none
  const char* serial;   // as the run prints it between the brackets
  // The command's warning on standard error, after "vellamor: ", with the
  // station file named station.txt; null for none.
  const char* warning = nullptr;
};

// The warning for a first line that is no station number.
#define NO_STATION_NUMBER(line) "station.txt: the first line \"" line "\" is no station number; station 1 is used"

inline constexpr const char* noon = "2012-02-27 12:00:00";

inline const StationRow station_rows[] = {
    {"7", noon, "", "391891.500000"},
    {"7\n", noon, "", "391891.500000"},
    {"12", "2012-02-27 06:00:00", "", "671811.000000"},
    {"12\r\n", "2012-02-27 06:00:00", "", "671811.000000"},
    {"7", "2012-02-27 00:00:01", "", "391888.000081"},
    {"7   \r\n", "2012-02-27 00:00:01", "", "391888.000081"},
    {"2.5", "2024-01-01 00:00:00", "", "150775.000000"},
    {"abc", noon, "", "55984.500000", NO_STATION_NUMBER("abc")},
    {"abc\n", noon, "", "55984.500000", NO_STATION_NUMBER("abc")},
    {"7 apples", noon, "", "391891.500000"},
    {"7 apples\n", noon, "", "391891.500000"},
    // A negative number makes a negative serial, as it always has, and says so.
    {"-1", noon, "", "-55984.500000",
     "station.txt: the station number \"-1\" is below zero, and so is every serial made from it"},
    {"-1\n", noon, "", "-55984.500000",
     "station.txt: the station number \"-1\" is below zero, and so is every serial made from it"},
    {"7   \r\n", noon, "", "391891.500000"},
    {"7\nnot this line\n", noon, "", "391891.500000"},
    {"+7e0x", noon, "", "391891.500000"},
    // Only the decimal form is a station number.
    {"inf", noon, "", "55984.500000", NO_STATION_NUMBER("inf")},
    {"-infinity", noon, "", "55984.500000", NO_STATION_NUMBER("-infinity")},
    {"nan", noon, "", "55984.500000", NO_STATION_NUMBER("nan")},
    // The smallest station number whose serial moves on within a second.
    {"0.0865", noon, "", "4842.659250"},
    {".5", noon, "", "27992.250000"},
    // 40 digits: only "1" and 29 zeros are read (1e39 would print as
    // 1000...); on day 1 the product is 1e29, its text cut to 31 characters.
    {"1000000000000000000000000000000000000000", "1858-11-18 00:00:00", "", "99999999999999991433150857216.0"},
    // Saved by an editor that writes a byte-order mark.
    {"\xEF\xBB\xBF"
     "7\r\n",
     noon, "", "391891.500000"},
    // A second mark is named: it shows as nothing.
    {"\xEF\xBB\xBF\xEF\xBB\xBF"
     "7\n",
     noon, "", "55984.500000",
     "station.txt: the first line begins with a second byte-order mark (EF BB BF), so it is no station number; "
     "station 1 is used"},
    // A control character reaches the terminal as '?'.
    {"\x1B[2J\n", noon, "", "55984.500000", NO_STATION_NUMBER("?[2J")},
    // The option follows the number after one blank.
    {"7\n", noon, "B", "391891.500000 B"},
    // The number and the option fill the serial's 31 characters: the rest is
    // cut, and said.
    {"7\n", noon, "OPTION-TEXT-1234567890", "391891.500000 OPTION-TEXT-12345",
     "the serial number is cut to 31 characters: \"67890\" is left out"},
};
