// Another run's hold on a port: its lock, taken as a run takes it and held
// while the object lives.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "portlocks/port_lock.h"

struct PortHolder {
  explicit PortHolder(const std::string& path) {
    std::string error;
    EXPECT_EQ(usb::lock_port(path, fd, error), usb::PortLock::taken) << error;
  }
  ~PortHolder() {
    if (fd >= 0) ::close(fd);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  int fd = -1;
};
