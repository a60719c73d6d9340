// A fresh folder of a test's own under the temporary folder (TMPDIR, else
// /tmp), removed with all it holds when the object goes: no two tests, and
// no two passes of the suite, ever share one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "vellamor-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  void write(const std::string& name, const std::string& text) const;
  std::vector<uint8_t> read(const std::string& name) const;
  std::string text(const std::string& name) const;

 private:
  std::string path_;
};
