// Stage 1 of a remastering: fill the serial number from the command line
// or, without a /ser= text, from station.txt and the date.
#pragma once

#include <functional>

#include "sernum/sernum.h"

class USTIMER;

// With a non-empty serial_number composes it with option_string and never
// touches the station file. Otherwise reads and trims the station file's
// first line and generates from it; a missing, unreadable or unusable
// station file prints its error and ends the process with status 1. A
// line that begins with no number makes the serial of station 1, with one
// warning on standard error.
//
// The automatic serial is made under an advisory lock on the station file,
// held until the product's text has moved on (waiting in steps of
// `pause_ms(1)`, the wall clock when empty, at most
// automatic_serial_wait_ms), so concurrent runs of one station never make
// the same serial.
void stage_serial_number(SERNUM& serial, const char* serial_number, const char* option_string, USTIMER& timer,
                         const char* station_path = "station.txt", const std::function<void(unsigned)>& pause_ms = {});

// The longest wait for the product's text to move on: one step of the
// product (86.4 ms over the station number) and the clock's millisecond,
// at most one second for station numbers near zero; 0 for a station number
// whose product never moves (0, infinite, not a number).
unsigned automatic_serial_wait_ms(double station_number);
