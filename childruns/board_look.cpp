#include "childruns/board_look.h"

#include <sys/stat.h>

#include <algorithm>

#include "boardchoice/port_pin.h"
#include "simboard/simulation.h"
#include "usbdevice/identifiers.h"
#include "usbdevice/libusb_bus.h"

namespace station {

bool boards_on_bus(const Environment& settings, std::vector<BoardSeen>& boards, std::string& error) {
  std::unique_ptr<usb::Bus> bus;
  if (settings.board == BoardChoice::usb) {
    bus = make_libusb_bus();
  } else {
    // Without its folder, every simulated board is new: nothing is made.
    sim::SimulationSetup setup = settings.sim;
    struct stat info;
    if (::stat(setup.dir.c_str(), &info) != 0) setup.dir.clear();
    setup.look_only = true;
    bus = sim::start_simulation(setup, error);
    if (!bus) return false;
  }
  boards.clear();
  for (const usb::GUID* id : {&usb::GUID_OK, &usb::GUID_MORVANE_6120B, &usb::GUID_BARE_CHIP}) {
    usb::VendorProduct pair{};
    usb::vendor_product_for(*id, pair);
    for (const usb::Enumeration& e : bus->enumerations(*id))
      if (!e.port.empty()) boards.push_back({e.port, classify(pair)});
  }
  std::stable_sort(boards.begin(), boards.end(),
                   [](const BoardSeen& a, const BoardSeen& b) { return usb::port_before(a.port, b.port); });
  return true;
}

}  // namespace station
