// Stage 1 of a remastering: fill the serial number from the command line
// or, without a /ser= text, from station.txt and the date.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sernum/sernum.h"

class USTIMER;

// What the command line asks of the serial: its /ser= and /opt= texts,
// whole (the serial holds the first 31 characters of each, and 31 of both
// together). An empty or null number: the serial is made from station.txt.
struct SerialRequest {
  const char* number = nullptr;
  const char* option = nullptr;
};

// One argument of a command line that takes /ser= and /opt=: '-' may stand
// for '/' and ':' for '=' after the three letters, in any letter case.
// `normalised` gets the argument so changed, as the unknown option's
// message shows it.
enum class SerialOption {
  serial_number,  // /ser=: `text` is what follows
  option_string,  // /opt=: likewise
  unknown,
};
SerialOption read_serial_option(const std::string& argument, std::string& normalised, std::string& text);

// With a number, composes it with the option and never touches the station
// file. Otherwise reads and trims the station file's first line and
// generates from it; a missing, unreadable or unusable station file prints
// its error and ends the process with status 1. A line that begins with no
// number makes the serial of station 1, one with a negative number a
// negative serial, each with one warning on standard error; a number that
// makes the same serial whatever the time (0, or one so small that every
// product prints as 0.000000), or one whose serial moves on more slowly
// than the longest wait (serial_moves_within_the_wait), is refused as no
// valid station ID, with one line on standard error that says why. Where
// the serial cannot hold all
// that was asked, one warning says what was left out.
//
// The automatic serial is made under an advisory lock on the station file,
// held until the product's text has moved on (waiting in steps of
// `pause_ms(1)`, the wall clock when empty, at most
// automatic_serial_wait_ms), so concurrent runs of one station never make
// the same serial.
//
// Returns the station number the serial was made from; none for a /ser=
// serial.
std::optional<double> stage_serial_number(SERNUM& serial, const SerialRequest& asked, USTIMER& timer,
                                          const char* station_path = "station.txt",
                                          const std::function<void(unsigned)>& pause_ms = {});

// The longest wait for the product's text to move on: one step of the
// product (86.4 ms over the station number) and the clock's millisecond,
// at most automatic_serial_longest_wait_ms; 0 for a station number whose
// product never moves (0, infinite, not a number).
unsigned automatic_serial_wait_ms(double station_number);
inline constexpr unsigned automatic_serial_longest_wait_ms = 1000;

// Whether the product's text moves on within that longest wait, so that
// runs one after another never make one serial: station numbers from
// 86.4 / 999 (0.0865) on, or from -0.0865 down.
bool serial_moves_within_the_wait(double station_number);
