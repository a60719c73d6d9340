// Captures what the code under test prints on standard output (fd 1).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    char name[] = "/tmp/sernum_stdout_XXXXXX";
    file = mkstemp(name);
    if (file < 0) std::abort();
    unlink(name);
    saved = dup(1);
    dup2(file, 1);
  }
  ~StdoutCapture() {
    finish();
    close(file);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Restores standard output and answers everything printed meanwhile.
  std::string text() {
    finish();
    std::string all;
    char block[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(file, block, sizeof block, at)) > 0; at += n) all.append(block, n);
    return all;
  }

 private:
  void finish() {
    if (saved < 0) return;
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    saved = -1;
  }
  int file = -1;
  int saved = -1;
};
