// Captures what the code under test prints on standard output (fd 1), in
// memory: no file is made anywhere.
#pragma once

#include <string>

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Restores standard output and answers everything printed meanwhile.
  std::string text();

 private:
  void finish();
  int file_ = -1;
  int saved_ = -1;
};

// The same as a pair of calls, for a test that captures around several
// steps: capture_stdout() starts, captured_stdout() restores and answers.
void capture_stdout();
std::string captured_stdout();
