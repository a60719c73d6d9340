#include "boardchoice/listing.h"

#include <algorithm>

#include "boardchoice/board_words.h"
#include "boardchoice/port_pin.h"
#include "console/failure.h"
#include "usbdevice/identifiers.h"

namespace {

// The bare chip first: a pinned run lists it under the maker's identifier too.
const usb::GUID* const identifiers[] = {&usb::GUID_MORVANE_6120B, &usb::GUID_BARE_CHIP, &usb::GUID_OK};

const char* lock_text(usb::PortLock lock) {
  switch (lock) {
    case usb::PortLock::taken:
      return "free";
    case usb::PortLock::held:
      return "held by a run";
    case usb::PortLock::foreign:
    case usb::PortLock::failed:
      break;
  }
  return "lock unusable";
}

std::string serial_text(const ListedBoard& b) {
  if (b.lock != usb::PortLock::taken) return "serial not read";
  if (!b.opened) return "cannot be opened";
  return presenting(b.serial);
}

// What the board presents, read under a look's lock on its port, which a
// run that takes the port meanwhile waits out.
void look_at(usb::Bus& carrier, usb::HeldPorts& ports, const usb::GUID& id, ListedBoard& b) {
  const std::string& port = b.enumeration.port;
  std::string error;
  if (!port.empty()) b.lock = ports.begin_look(port, error);
  if (b.lock != usb::PortLock::taken) return;
  {
    const std::unique_ptr<usb::Port> opened = carrier.open_at(id, port);
    if (opened != nullptr && opened->enumeration() == b.enumeration) {
      const usb::USB_DEVICE_DESCRIPTOR d = opened->device_descriptor();
      b.pair = {d.idVendor, d.idProduct};
      b.serial = opened->serial_number();
      b.opened = true;
    }
  }
  ports.end_look(port);
}

// Every board of ours `carrier` lists, looked at under `ports`.
std::vector<ListedBoard> list_on(usb::Bus& carrier, usb::HeldPorts& ports, const usb::Enumeration* left_out = nullptr) {
  std::vector<ListedBoard> boards;
  for (const usb::GUID* id : identifiers) {
    usb::VendorProduct pair{};
    usb::vendor_product_for(*id, pair);
    for (const usb::Enumeration& e : carrier.enumerations(*id)) {
      const bool listed =
          std::any_of(boards.begin(), boards.end(), [&](const ListedBoard& b) { return b.enumeration == e; });
      if (listed || (left_out != nullptr && e == *left_out)) continue;
      ListedBoard b;
      b.enumeration = e;
      b.pair = pair;
      b.lock = usb::PortLock::taken;
      look_at(carrier, ports, *id, b);
      boards.push_back(std::move(b));
    }
  }
  std::stable_sort(boards.begin(), boards.end(), [](const ListedBoard& a, const ListedBoard& b) {
    return usb::port_before(a.enumeration.port, b.enumeration.port);
  });
  return boards;
}

}  // namespace

std::vector<ListedBoard> list_boards(usb::HeldPortsBus& bus) { return list_on(bus.inner(), bus.ports()); }

std::vector<ListedBoard> list_whole_bus(usb::HeldPortsBus& bus, const usb::Enumeration* left_out) {
  return list_on(bus.whole_bus(), bus.ports(), left_out);
}

std::string board_line(const ListedBoard& board, const std::vector<ListedBoard>& all) {
  std::size_t port_width = 0, what_width = 0, lock_width = 0;
  for (const ListedBoard& b : all) {
    port_width = std::max(port_width, b.enumeration.port.size());
    what_width = std::max(what_width, std::string(kind_words(b.kind())).size());
    lock_width = std::max(lock_width, std::string(lock_text(b.lock)).size());
  }
  const std::string port = board.enumeration.port.empty() ? "?" : board.enumeration.port;
  return printed_text("%-*s  %04x:%04x  %-*s  %-*s  %s", static_cast<int>(port_width), port.c_str(), board.pair.vendor,
                      board.pair.product, static_cast<int>(what_width), kind_words(board.kind()),
                      static_cast<int>(lock_width), lock_text(board.lock), serial_text(board).c_str());
}
