// Stage 3 for one image: only the placeholder's first copy is stamped.
#include "stages/images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sernum/sernum.h"
#include "tests/support/placeholder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_folder.h"

namespace {

void no_pause() { ADD_FAILURE() << "paused though the image has a placeholder"; }

TEST(PrepareImage, StampsTheFirstCopyOnly) {
  const std::vector<uint8_t> p = placeholder_bytes();
  const std::vector<uint8_t> image = image_with(900, {{100, p}, {500, p}});
  TempFolder folder("images-test");
  const std::string path = folder.file("image.bix");
  {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  SERNUM serial = {};
  serial.compose("1234", "X");
  std::vector<uint8_t> buffer(16384, 0xEE);
  capture_stdout();
  const int n = prepare_image({{path.c_str()}, buffer, RAM_IMAGE, &serial, no_pause});
  const std::string out = captured_stdout();
  std::filesystem::remove(path);
  EXPECT_EQ(n, 900);
  EXPECT_NE(out.find("placeholder found at offset 0x64\n"), std::string::npos) << out;

  std::vector<uint8_t> expected = image;
  const auto* s = reinterpret_cast<const uint8_t*>(&serial);
  std::copy(s, s + sizeof serial, expected.begin() + 100);
  expected.resize(buffer.size(), 0);  // the rest of the buffer is zero
  EXPECT_EQ(buffer, expected);
}

}  // namespace
