/*
 * Maps each driver-interface identifier to the vendor/product pair that a bus can search for, by
 * comparing it with the known ones in turn.
 */
#include "usbdevice/identifiers.h"

#include <cstring>

namespace usb {

// 22D55DE6-433C-4660-85FE-FB357EA4978C
const GUID GUID_MORVANE_6120B = {0x22D55DE6, 0x433C, 0x4660, {0x85, 0xFE, 0xFB, 0x35, 0x7E, 0xA4, 0x97, 0x8C}};
// EE40A625-ED83-4BDB-9770-BB803AEE459A
const GUID GUID_OK = {0xEE40A625, 0xED83, 0x4BDB, {0x97, 0x70, 0xBB, 0x80, 0x3A, 0xEE, 0x45, 0x9A}};

// 6F2D1B3A-8C47-4E95-A0D2-04B48613F0A5
const GUID GUID_BARE_CHIP = {0x6F2D1B3A, 0x8C47, 0x4E95, {0xA0, 0xD2, 0x04, 0xB4, 0x86, 0x13, 0xF0, 0xA5}};

bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// `pair` is written only on a match, so a caller must test the result before reading it.
bool vendor_product_for(const GUID& id, VendorProduct& pair) {
  if (id == GUID_MORVANE_6120B) {
    pair = fx2::instrument;
    return true;
  }
  if (id == GUID_OK) {
    pair = fx2::maker;
    return true;
  }
  if (id == GUID_BARE_CHIP) {
    pair = fx2::bare_chip;
    return true;
  }
  return false;
}

}  // namespace usb
