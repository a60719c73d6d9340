// A step's progress at a terminal: a short text on standard error, after
// the open line of standard output ("Reconnecting (10 seconds) ... 7 s
// left"), redrawn in place and erased when the step ends, so that the
// terminal is left with standard output's text alone. Shown only where
// standard error is a terminal in whose foreground the command runs:
// nothing of it reaches a file, a pipe, the journal or a job in the
// background.
#pragma once

#include <string>

class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether it is shown at all.
  bool shown() const { return shown_; }
  // The text in place of the one before; ASCII, short enough for the
  // rest of the line.
  void show(const std::string& text);
  void erase();

 private:
  bool shown_;
};

// Erases whatever progress is on the terminal: every message of the
// console (console/failure.h) calls it before it prints.
void erase_progress();
