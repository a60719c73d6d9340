// Text in the lines of the station and of the batch.
#pragma once

#include <string>
#include <string_view>

#include "usbdevice/protocol.h"

namespace station {

// UTF-8's byte-order mark, which an editor may put before a file's text.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A text from outside in one of their lines: as shown_utf8_text, and a
// byte-order mark, which shows as nothing, is named.
std::string shown(std::string_view text);

// "04b4:8613".
std::string printed_pair(const fx2::VendorProduct& pair);

}  // namespace station
