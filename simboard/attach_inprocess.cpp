#include "simboard/attach_inprocess.h"

namespace sim {

namespace {

class InProcessPort : public usb::Port {
 public:
  InProcessPort(BoardModel& board, std::string port)
      : board_(board), port_(std::move(port)), connection_(board.connection()), presentation_(board.presentation()) {}

  usb::USB_DEVICE_DESCRIPTOR device_descriptor() const override { return presentation_.descriptor; }
  std::u16string serial_number() const override { return presentation_.serial; }

  bool select_alt_setting(int alt) override {
    if (!board_.connected(connection_) || alt < 0 || alt > 1) return false;
    alt_ = alt;
    return true;
  }

  std::vector<usb::EndpointInfo> endpoints() const override { return presentation_.alt_settings[alt_]; }

  // A reset changes nothing on this board; on a stale port there is no device to reset.
  bool reset() override { return board_.connected(connection_); }

  int control_transfer(const usb::SetupPacket& setup, uint8_t* data, unsigned) override {
    return board_.control_transfer(connection_, setup, data);
  }

  usb::Enumeration enumeration() const override { return {port_, connection_}; }

 private:
  BoardModel& board_;
  std::string port_;
  unsigned connection_;
  Presentation presentation_;
  int alt_ = 0;
};

}  // namespace

std::unique_ptr<usb::Port> open_in_process(BoardModel& board, const std::string& port) {
  return std::make_unique<InProcessPort>(board, port);
}

}  // namespace sim
