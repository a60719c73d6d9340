#include "childruns/station_text.h"

#include "console/failure.h"
#include "console/shown_text.h"

namespace station {

std::string shown(std::string_view text) {
  std::string s;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with(byte_order_mark)) {
      s += "<byte-order mark>";
      i += byte_order_mark.size() - 1;
    } else {
      s += ascii_control(text[i]) ? '?' : text[i];
    }
  }
  return s;
}

std::string printed_pair(const fx2::VendorProduct& pair) {
  return printed_text("%04x:%04x", pair.vendor, pair.product);
}

}  // namespace station
