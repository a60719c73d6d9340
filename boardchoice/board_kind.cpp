#include "boardchoice/board_kind.h"

#include "usbdevice/identifiers.h"

BoardKind classify(fx2::VendorProduct pair, Connection connection) {
  if (pair == fx2::instrument) return connection == Connection::first ? BoardKind::finished : BoardKind::instrument;
  if (pair == fx2::maker) return BoardKind::maker;
  if (pair == fx2::bare_chip) return BoardKind::bare_chip;
  return BoardKind::other;
}

BoardKind classify(const USBDEVICE& board, Connection connection) {
  usb::USB_DEVICE_DESCRIPTOR d{};
  board.device->device_descriptor(&d);
  return classify(usb::vendor_product_of(d), connection);
}

const char* kind_words(BoardKind kind) {
  switch (kind) {
    case BoardKind::instrument:
    case BoardKind::finished:
      return "the instrument";
    case BoardKind::maker:
      return "the maker's firmware";
    case BoardKind::bare_chip:
      return "a bare chip";
    case BoardKind::other:
      break;
  }
  return "another device";
}
