// The two driver-interface identifiers and the vendor/product pair each
// stands for on a bus without driver interfaces, and one of the command's
// own for the chip that no boot image made anything else.
#pragma once

#include "usbdevice/bus.h"
#include "usbdevice/protocol.h"

namespace usb {

extern const GUID GUID_MORVANE_6120B;  // the instrument, 16D0:05B4
extern const GUID GUID_OK;             // the board maker's firmware, 151F:0023
// No driver's: the bare chip, 04B4:8613, which any FX2LP with no boot image
// presents, whoever's device it is; only a run pinned to its port takes it
// (usb::PinnedBus), as the maker's board.
extern const GUID GUID_BARE_CHIP;

using VendorProduct = fx2::VendorProduct;

// The pair a device descriptor presents.
inline VendorProduct vendor_product_of(const USB_DEVICE_DESCRIPTOR& d) { return {d.idVendor, d.idProduct}; }

// False for an identifier that names no device we know.
bool vendor_product_for(const GUID& id, VendorProduct& pair);

}  // namespace usb
