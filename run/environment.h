// Every environment setting of the command, read once at its start, before
// anything is printed: a bad value ends the command with one line on
// standard error and status 1; an unset (or empty) setting changes nothing.
#pragma once

#include <functional>
#include <string>

#include "simboard/simulation.h"
#include "stages/board_serial.h"
#include "stages/reenumeration.h"

// What carries the board.
enum class BoardChoice {
  usb,  // VELLAMOR_BOARD unset or "usb": real boards through libusb
  sim,  // "sim": the simulated board
};

// Whether a pinned run takes the bare chip at its port for the maker's board.
enum class BareChip {
  take,    // VELLAMOR_BARE_CHIP unset or "take"
  refuse,  // "refuse": as if nothing were there (a station that may take one only at some ports)
};

// The simulated board's folder where VELLAMOR_SIM_DIR names none, in the
// run's working folder.
inline constexpr char default_sim_dir[] = "vellamor-sim";

struct Environment {
  std::string record;    // VELLAMOR_RECORD: the file the run's line goes to; empty: none
  std::string port;      // VELLAMOR_PORT: the one USB port the run may see; empty: any
  std::string lock_dir;  // VELLAMOR_LOCK_DIR: where runs over USB keep their port locks; empty: the default
  std::string backup;    // VELLAMOR_BACKUP: the folder the EEPROM is kept in before it is written; empty: none
  BoardChoice board = BoardChoice::usb;   // VELLAMOR_BOARD
  sim::SimulationSetup sim;               // VELLAMOR_SIM and VELLAMOR_SIM_DIR
  Reconnect reconnect = Reconnect::wait;  // VELLAMOR_RECONNECT
  SerialRules serial;                     // VELLAMOR_SERIAL and VELLAMOR_FINISHED
  BareChip bare_chip = BareChip::take;    // VELLAMOR_BARE_CHIP; a run not pinned never takes one
  // VELLAMOR_CHECK=yes: a check of what a run would run short of the
  // board, its settings, command line, serial and images; "no" or unset: a run.
  bool check = false;
};

// The value of an environment variable, or null when it is unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// Reads every setting through `lookup`. False with `error` set to the one
// line to show for the first bad value, as setting_error makes it.
bool read_environment(const EnvironmentLookup& lookup, Environment& environment, std::string& error);

// The same from the process's environment.
bool read_environment(Environment& environment, std::string& error);

// The settings of this process, read first of all: a bad value ends the
// command with status 1 and its line.
Environment read_settings();
