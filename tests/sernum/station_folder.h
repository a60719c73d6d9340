// A fresh folder for each test, and the path of the station.txt in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

class StationFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    folder = std::filesystem::temp_directory_path() / ("sernum_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    station = (folder / "station.txt").string();
  }
  void TearDown() override {
    // A test may have taken the file's permission away.
    chmod(station.c_str(), 0644);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void write_station(const std::string& content) const { std::ofstream(station, std::ios::binary) << content; }

  std::filesystem::path folder;
  std::string station;
};
