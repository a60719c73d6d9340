/*
 * Turns a board's configuration into the bytes FunctionFS reads from ep0, with the header fields
 * in little-endian order. function_descriptors() runs the same configuration through
 * add_function() once per speed, then joins the head, both counts and both descriptor lists, and
 * fills in the total length last. function_strings() gives a head that announces no strings.
 */
#include "tests/gadget/functionfs_descriptors.h"

#include <endian.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace gadget {

namespace {

void append(std::vector<uint8_t>& out, const void* bytes, std::size_t size) {
  std::size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, bytes, size);
}

// Copies the object's bytes as they lie in memory, so T must be trivially copyable and already in
// little-endian order.
template <typename T>
void append(std::vector<uint8_t>& out, const T& value) {
  append(out, &value, sizeof value);
}

// The descriptors after the configuration's own, at one speed: FunctionFS
// takes those of each speed in turn. Full speed cannot carry a bulk packet
// of more than 64 bytes.
uint32_t add_function(std::vector<uint8_t>& out, const std::vector<uint8_t>& configuration, bool high_speed) {
  uint32_t count = 0;
  // Starts past the configuration descriptor, whose first byte is its own length: with 9 there,
  // the walk begins at offset 9. It ends at a length below 2, which could otherwise loop forever
  // at 0, or at a descriptor running past the end.
  for (std::size_t at = configuration.empty() ? 0 : configuration[0];
       at + 2 <= configuration.size() && configuration[at] >= 2 && at + configuration[at] <= configuration.size();
       at += configuration[at]) {
    std::vector<uint8_t> d(configuration.begin() + static_cast<std::ptrdiff_t>(at),
                           configuration.begin() + static_cast<std::ptrdiff_t>(at + configuration[at]));
    // Bytes 4 and 5 hold the packet size, low byte first: 00 02 is 512 and becomes 40 00, that is
    // 64, while 32 stays as it is. Only the copy in d changes.
    if (d[1] == USB_DT_ENDPOINT && d.size() >= USB_DT_ENDPOINT_SIZE && !high_speed) {
      const uint16_t packet = static_cast<uint16_t>(std::min(d[4] | d[5] << 8, 64));
      d[4] = static_cast<uint8_t>(packet & 0xFF);
      d[5] = static_cast<uint8_t>(packet >> 8);
    }
    append(out, d.data(), d.size());
    ++count;
  }
  return count;
}

}  // namespace

std::vector<uint8_t> function_descriptors(const std::vector<uint8_t>& configuration) {
  std::vector<uint8_t> full, high;
  uint32_t full_count = add_function(full, configuration, false);
  uint32_t high_count = add_function(high, configuration, true);
  usb_functionfs_descs_head_v2 head{};
  head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  // Vendor requests to the device, not only to our interface, and also
  // before the host has chosen a configuration.
  head.flags =
      htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP | FUNCTIONFS_CONFIG0_SETUP);
  std::vector<uint8_t> out;
  append(out, head);
  // The counts follow the head in the order of the speeds, full before high, and the lists below
  // must keep that order.
  append(out, htole32(full_count));
  append(out, htole32(high_count));
  append(out, full.data(), full.size());
  append(out, high.data(), high.size());
  // The length covers the whole blob, head included, so it is known only now and is patched into
  // its place.
  uint32_t length = htole32(static_cast<uint32_t>(out.size()));
  std::memcpy(out.data() + offsetof(usb_functionfs_descs_head_v2, length), &length, sizeof length);
  return out;
}

std::vector<uint8_t> function_strings() {
  usb_functionfs_strings_head head{};
  head.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
  // Both counts stay zero from the initialisation, so the head alone is the whole blob.
  head.length = htole32(sizeof head);
  std::vector<uint8_t> out;
  append(out, head);
  return out;
}

}  // namespace gadget
