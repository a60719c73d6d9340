// A run of vellamor as a child process of its own: in a session of its own,
// so that a terminal's Ctrl-C reaches it only as its caller passes it on,
// with its signals as a new program has them, no terminal, and an
// environment it is given whole.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace station {

struct ChildRun {
  std::string command;            // the program's path
  std::vector<std::string> args;  // after the program's name
  std::vector<std::string> env;   // NAME=VALUE, the whole environment
  std::string folder;             // its working folder; empty: ours
  int out = -1;                   // its standard output and error; -1: ours
  int err = -1;
};

// Starts the run; -1 with `error` set when it cannot be started.
pid_t start_child(const ChildRun& run, std::string& error);

// Waits for it: its exit status, or 128 plus the number of the signal that
// ended it.
int wait_child(pid_t pid);

// The vellamor beside this program (the same installation or build folder),
// else the PATH's; empty when there is none.
std::string vellamor_command();

// The first executable regular file `name` in a folder of the PATH, an
// empty entry (first, between two colons, or last) being the current
// folder, as for a shell; empty when there is none, or no PATH.
std::string command_on_path(const std::string& name);

// The signals that stop a station or a batch, caught: each one is noted
// and, while a run is under way, passed on to it (`pass_on`); `line`, if
// given, is written to standard error as it comes.
void catch_stops(bool pass_on, const char* line = nullptr);
// The run the stops are passed on to; 0: none.
void stops_go_to(pid_t pid);
// The last stop caught (SIGINT, SIGTERM, SIGHUP), 0 for none.
int stop_caught();
// "SIGINT" and the like.
std::string signal_name(int signal);

}  // namespace station
