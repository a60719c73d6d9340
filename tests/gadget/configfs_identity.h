// One identity a board presents (its vendor/product pair): a configfs
// gadget with a FunctionFS instance of its own, bound to a UDC while the
// board presents it. The composite layer answers the standard requests;
// the vendor requests arrive on ep0.
#pragma once

#include <string>
#include <vector>

#include "simboard/board_model.h"

namespace gadget {

class Identity {
 public:
  // Sets up the gadget, mounts its FunctionFS and writes the function's
  // descriptors; ok() says whether all of it worked. Board `board` names it.
  Identity(int board, const sim::Presentation& p);
  // Unbinds and takes it all down again.
  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  bool ok() const { return ok_; }
  int ep0() const { return ep0_; }
  bool is(const usb::USB_DEVICE_DESCRIPTOR& d) const {
    return d.idVendor == descriptor_.idVendor && d.idProduct == descriptor_.idProduct;
  }

  // Presents the identity on `udc` with that serial-number string.
  bool bind(const std::string& udc, const std::u16string& serial);
  void unbind();

 private:
  bool create(const sim::Presentation& p);

  usb::USB_DEVICE_DESCRIPTOR descriptor_;
  std::string name_, dir_, mount_;
  int ep0_ = -1;
  bool mounted_ = false;
  bool bound_ = false;
  bool ok_ = false;
};

// The UDCs there are, in name order.
std::vector<std::string> udcs();

}  // namespace gadget
