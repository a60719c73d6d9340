#include "stages/board_stages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boardchoice/board_identity.h"
#include "boardchoice/board_kind.h"
#include "boardchoice/board_words.h"
#include "boardchoice/choice.h"
#include "boardchoice/connection.h"
#include "console/failure.h"
#include "console/progress_line.h"
#include "usbdevice/protocol.h"

void connect_and_show(USBDEVICE& board, const char* bare_chip_fate) {
  connect_board(board);
  tell_bare_chips_left(*board.bus);
  // Only a pinned run opens it (usb::PinnedBus): the board at its port.
  if (classify(board) == BoardKind::bare_chip)
    print_warning("the board %s holds no boot image (it presents the bare chip, %04x:%04x): %s",
                  at_port(board.device->enumeration().port).c_str(), fx2::bare_chip.vendor, fx2::bare_chip.product,
                  bare_chip_fate);
  std::printf("\nCurrent device descriptor:\n");
  print_device_descriptor(board);
}

void stage_first_connection(USBDEVICE& board, SERNUM& serial, const char* serial_number, const SerialRules& rules,
                            usb::HeldPortsBus* bus) {
  connect_and_show(board, "it is remastered from scratch, as the maker's board");
  settle_serial(board, serial, serial_number, rules);
  const std::u16string stamped = units_of(serial);
  if (bus != nullptr)
    refuse_a_shared_serial(*bus, board.device->enumeration(), stamped, board.device->serial_units() == stamped);
}

void stage_ram_load(USBDEVICE& board, const uint8_t* image, int32_t size, const char* ram_file_name) {
  print_progress("\nProgramming FX2 8051 RAM ... ");
  // A hold that fails shows as the download's failure, or in stage 5.
  board.hold_8051_reset();
  bool loaded = board.write_8051_RAM(image, size);
  // Whatever happened, the 8051 must not be left in reset. A release that
  // fails is not the stage's to judge: the firmware that does not run then
  // does not come back, which stage 5 says.
  board.release_8051_reset();
  if (!loaded) {
    print_failure("\nFailed to load RAM image from %s into FX2\n", ram_file_name);
    std::exit(1);
  }
  std::printf("Done\n");
}

namespace {

// The share of `total` bytes moved so far, on the progress line, while
// the object lives.
class BytesMoved {
 public:
  BytesMoved(USBDEVICE& board, long total) : board_(board) {
    if (!line_.shown() || total <= 0) return;
    board_.eeprom_moved = [this, total](int32_t moved) {
      done_ += moved;
      const long percent = 100 * done_ / total;
      if (percent != shown_) line_.show(std::to_string(percent) + "%");
      shown_ = percent;
    };
  }
  ~BytesMoved() { board_.eeprom_moved = nullptr; }
  BytesMoved(const BytesMoved&) = delete;
  BytesMoved& operator=(const BytesMoved&) = delete;

 private:
  USBDEVICE& board_;
  ProgressLine line_;
  long done_ = 0, shown_ = -1;
};

}  // namespace

void stage_eeprom_write(USBDEVICE& board, const uint8_t* image, int32_t size, const char* eeprom_file_name) {
  print_progress("Writing new EEPROM image %s ... ", eeprom_file_name);
  bool written;
  {
    // The boot mark's byte first, then the image: one byte more than it.
    const BytesMoved progress(board, size > 0 ? size + 1L : 0);
    written = board.write_EEPROM_header_last(image, size);
  }
  if (written != true) {
    print_failure("Couldn't write %s to EEPROM", eeprom_file_name);
    std::exit(1);
  }
  std::printf("Done\n");
}

void verify_eeprom_write(USBDEVICE& board, const uint8_t* image, int32_t size, uint8_t* readback) {
  print_progress("Verifying new EEPROM image ... ");
  std::memset(readback, 0, fx2::eeprom_size);
  bool read;
  {
    const BytesMoved progress(board, fx2::eeprom_bytes);
    read = board.read_EEPROM(readback, fx2::eeprom_bytes, 0);
  }
  if (!read) {
    print_failure("\nFailed to re-read new firmware\n");
    std::exit(1);
  }
  if (std::memcmp(readback, image, static_cast<std::size_t>(size)) != 0) {
    print_failure("\n\n*** ERROR: EEPROM verification failed! ***\a\n");
    std::exit(1);
  }
}

void stage_verification(USBDEVICE& board, const uint8_t* image, int32_t size, uint8_t* readback) {
  verify_eeprom_write(board, image, size, readback);
  std::printf("Remaster successful.\n\nNew device descriptor:\n");
  print_device_descriptor(board);
  std::exit(0);
}
