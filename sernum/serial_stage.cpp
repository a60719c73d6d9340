#include "sernum/serial_stage.h"

#include <cstdio>
#include <cstdlib>

#include "sernum/station_file.h"

void stage_serial_number(SERNUM& serial, const char* serial_number, const char* option_string,
                         USTIMER& timer, const char* station_path) {
  if (serial_number && serial_number[0]) {
    serial.compose(serial_number, option_string);
    return;
  }

  char station_text[station_text_size];
  if (!read_station_line(station_path, station_text)) {
    std::printf("Error: station.txt not found\n");
    std::exit(1);
  }
  trim_station_text(station_text);
  if (!station_text[0]) {
    std::printf("Error: couldn't read valid station ID from station.txt\n");
    std::exit(1);
  }
  serial.generate(station_text, timer, option_string);
}
