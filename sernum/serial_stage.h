// Stage 1 of a remastering: fill the serial number from the command line
// or, without a /ser= text, from station.txt and the date.
#pragma once

#include "sernum/sernum.h"

class USTIMER;

// With a non-empty serial_number composes it with option_string and never
// touches the station file. Otherwise reads and trims the station file's
// first line and generates from it; a missing, unreadable or unusable
// station file prints its error and ends the process with status 1.
void stage_serial_number(SERNUM& serial, const char* serial_number, const char* option_string,
                         USTIMER& timer, const char* station_path = "station.txt");
