// One identity a board presents (its vendor/product pair): a configfs
// gadget with a FunctionFS instance of its own, bound to a UDC while the
// board presents it. The composite layer answers the standard requests;
// the vendor requests arrive on ep0.
#pragma once

#include <string>
#include <vector>

#include "boardmodel/board_model.h"

namespace gadget {

class Identity {
 public:
  // Sets up the gadget, mounts its FunctionFS and writes the function's
  // descriptors; ok() says whether all of it worked. Board `board` and its
  // `number`-th identity name it. A presentation without strings (the chip
  // alone) gets none from the gadget either.
  Identity(int board, int number, const sim::Presentation& p);
  // Unbinds and takes it all down again.
  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  bool ok() const { return ok_; }
  int ep0() const { return ep0_; }
  // Whether it presents `p`'s descriptors (the serial is set at binding).
  bool is(const sim::Presentation& p) const { return descriptors_ == descriptors_of(p); }

  // Presents the identity on `udc` with that serial-number string.
  bool bind(const std::string& udc, const std::u16string& serial);
  void unbind();

 private:
  bool create(const sim::Presentation& p);
  static std::vector<uint8_t> descriptors_of(const sim::Presentation& p);

  std::vector<uint8_t> descriptors_;
  bool strings_;
  std::string name_, dir_, mount_;
  int ep0_ = -1;
  bool mounted_ = false;
  bool bound_ = false;
  bool ok_ = false;
};

// A string as configfs takes it: printable ASCII, anything else '?'.
std::string configfs_text(const std::u16string& text);

// The UDCs there are, in name order.
std::vector<std::string> udcs();

}  // namespace gadget
