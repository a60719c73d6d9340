#include "tests/support/stdout_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  file_ = memfd_create("captured-stdout", MFD_CLOEXEC);
  if (file_ < 0) std::abort();
  saved_ = dup(1);
  dup2(file_, 1);
}

StdoutCapture::~StdoutCapture() {
  finish();
  close(file_);
}

std::string StdoutCapture::text() {
  finish();
  std::string all;
  char block[4096];
  ssize_t n;
  for (off_t at = 0; (n = pread(file_, block, sizeof block, at)) > 0; at += n)
    all.append(block, static_cast<std::size_t>(n));
  return all;
}

void StdoutCapture::finish() {
  if (saved_ < 0) return;
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  saved_ = -1;
}

namespace {
std::unique_ptr<StdoutCapture>& current_capture() {
  static std::unique_ptr<StdoutCapture> capture;
  return capture;
}
}  // namespace

void capture_stdout() {
  if (current_capture()) std::abort();  // one capture at a time
  current_capture() = std::make_unique<StdoutCapture>();
}

std::string captured_stdout() {
  if (!current_capture()) std::abort();
  std::string text = current_capture()->text();
  current_capture().reset();
  return text;
}
