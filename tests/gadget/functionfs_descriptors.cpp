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

template <typename T>
void append(std::vector<uint8_t>& out, const T& value) {
  append(out, &value, sizeof value);
}

// Interface 0 with its alternate settings 0 (no endpoints) and 1, at one
// speed: FunctionFS takes the descriptors of each speed in turn.
uint32_t add_interface(std::vector<uint8_t>& out, const std::vector<usb::EndpointInfo>& endpoints, bool high_speed) {
  uint32_t count = 0;
  for (uint8_t alt = 0; alt < 2; ++alt) {
    usb_interface_descriptor intf{};
    intf.bLength = USB_DT_INTERFACE_SIZE;
    intf.bDescriptorType = USB_DT_INTERFACE;
    intf.bAlternateSetting = alt;
    intf.bNumEndpoints = alt == 1 ? static_cast<uint8_t>(endpoints.size()) : 0;
    intf.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    intf.bInterfaceSubClass = 0xFF;
    intf.bInterfaceProtocol = 0xFF;
    append(out, intf);
    ++count;
  }
  for (const usb::EndpointInfo& e : endpoints) {
    usb_endpoint_descriptor_no_audio ep{};
    ep.bLength = USB_DT_ENDPOINT_SIZE;
    ep.bDescriptorType = USB_DT_ENDPOINT;
    ep.bEndpointAddress = e.bEndpointAddress;
    ep.bmAttributes = e.bmAttributes;
    // Full speed cannot carry a 512-byte bulk packet.
    ep.wMaxPacketSize = htole16(high_speed ? e.wMaxPacketSize : std::min<uint16_t>(e.wMaxPacketSize, 64));
    append(out, ep);
    ++count;
  }
  return count;
}

}  // namespace

std::vector<uint8_t> function_descriptors(const std::vector<usb::EndpointInfo>& endpoints) {
  std::vector<uint8_t> full, high;
  uint32_t full_count = add_interface(full, endpoints, false);
  uint32_t high_count = add_interface(high, endpoints, true);
  usb_functionfs_descs_head_v2 head{};
  head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  // Vendor requests to the device, not only to our interface, and also
  // before the host has chosen a configuration.
  head.flags =
      htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP | FUNCTIONFS_CONFIG0_SETUP);
  std::vector<uint8_t> out;
  append(out, head);
  append(out, htole32(full_count));
  append(out, htole32(high_count));
  append(out, full.data(), full.size());
  append(out, high.data(), high.size());
  uint32_t length = htole32(static_cast<uint32_t>(out.size()));
  std::memcpy(out.data() + offsetof(usb_functionfs_descs_head_v2, length), &length, sizeof length);
  return out;
}

std::vector<uint8_t> function_strings() {
  usb_functionfs_strings_head head{};
  head.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
  head.length = htole32(sizeof head);
  std::vector<uint8_t> out;
  append(out, head);
  return out;
}

}  // namespace gadget
