// A fresh folder for each test, and the path of the station.txt in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

class StationFolder : public ::testing::Test {
 protected:
  void write_station(const std::string& content) const { std::ofstream(station, std::ios::binary) << content; }

  TempFolder scratch{"sernum"};
  const std::filesystem::path folder = scratch.path();
  const std::string station = scratch.file("station.txt");
};
