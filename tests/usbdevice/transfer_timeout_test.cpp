// Every control transfer reaches the port with the ten-second time-out:
// a time-out of 0 means none at all to libusb, and a board that stops
// answering would hang the command.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/sim_board.h"

namespace {

// Passes everything to the port it wraps and writes down each time-out.
class RecordingPort : public usb::Port {
 public:
  RecordingPort(std::unique_ptr<usb::Port> inner, std::vector<unsigned>& timeouts)
      : inner_(std::move(inner)), timeouts_(timeouts) {}
  usb::USB_DEVICE_DESCRIPTOR device_descriptor() const override { return inner_->device_descriptor(); }
  std::u16string serial_number() const override { return inner_->serial_number(); }
  bool select_alt_setting(int alt) override { return inner_->select_alt_setting(alt); }
  std::vector<usb::EndpointInfo> endpoints() const override { return inner_->endpoints(); }
  bool reset() override { return inner_->reset(); }
  int control_transfer(const usb::SetupPacket& setup, uint8_t* data, unsigned timeout_ms) override {
    timeouts_.push_back(timeout_ms);
    return inner_->control_transfer(setup, data, timeout_ms);
  }
  usb::Enumeration enumeration() const override { return inner_->enumeration(); }

 private:
  std::unique_ptr<usb::Port> inner_;
  std::vector<unsigned>& timeouts_;
};

class RecordingBus : public usb::ForwardingBus {
 public:
  RecordingBus(usb::Bus& inner, std::vector<unsigned>& timeouts) : ForwardingBus(inner), timeouts_(timeouts) {}
  std::unique_ptr<usb::Port> open(const usb::GUID& id, int number) override {
    return wrap(ForwardingBus::open(id, number));
  }
  std::unique_ptr<usb::Port> open_at(const usb::GUID& id, const std::string& port) override {
    return wrap(ForwardingBus::open_at(id, port));
  }

 private:
  std::unique_ptr<usb::Port> wrap(std::unique_ptr<usb::Port> port) {
    if (!port) return nullptr;
    return std::make_unique<RecordingPort>(std::move(port), timeouts_);
  }

  std::vector<unsigned>& timeouts_;
};

TEST(ControlTransfers, EachCarriesTheTenSecondTimeOut) {
  sim::Simulation sim(settings_of("start=instrument"), "");
  std::vector<unsigned> timeouts;
  RecordingBus bus(sim, timeouts);
  USBDEVICE board(&bus);
  capture_stdout();
  connect_board(board);
  std::vector<uint8_t> ram(1500, 0x02);
  EXPECT_TRUE(board.hold_8051_reset());
  EXPECT_TRUE(board.write_8051_RAM(ram.data(), static_cast<int32_t>(ram.size())));
  EXPECT_TRUE(board.release_8051_reset());
  EXPECT_TRUE(board.renumerate());
  disconnect_board(board);
  connect_board(board);
  std::vector<uint8_t> eeprom(100, 0x5A), back(100);
  EXPECT_TRUE(board.write_EEPROM(eeprom.data(), static_cast<int32_t>(eeprom.size()), 0));
  EXPECT_TRUE(board.read_EEPROM(back.data(), static_cast<int32_t>(back.size()), 0));
  captured_stdout();
  EXPECT_EQ(back, eeprom);

  // RAM: reset, two chunks, release, re-enumerate; EEPROM: 4 blocks each way.
  EXPECT_EQ(timeouts.size(), 13u);
  for (unsigned t : timeouts) EXPECT_EQ(t, 10000u);
}

}  // namespace
