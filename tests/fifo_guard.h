// A FIFO in place of a file the code must refuse to read. Should the code
// open it and wait for a writer, the guard opens the other end and closes
// it, so the reader sees an empty file: a fault shows as a wrong answer
// instead of a test that hangs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

class FifoGuard {
 public:
  explicit FifoGuard(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path_);
    watcher_ = std::thread([this] {
      while (!done_) {
        // Succeeds only while something has the FIFO open for reading.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~FifoGuard() {
    done_ = true;
    watcher_.join();
  }
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;

 private:
  std::string path_;
  std::atomic<bool> done_{false};
  std::thread watcher_;
};
