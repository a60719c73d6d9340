#include "vellamor-board/operations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "boardchoice/board_identity.h"
#include "boardchoice/board_words.h"
#include "boardchoice/choice.h"
#include "boardchoice/connection.h"
#include "boardchoice/listing.h"
#include "console/failure.h"
#include "console/shown_text.h"
#include "stages/board_stages.h"
#include "stages/images.h"
#include "stages/sequence.h"
#include "usbdevice/protocol.h"
#include "vellamor-board/inspection.h"
#include "vellamor-board/out_file.h"

namespace {

// Stage 2 of an operation: the one board, connected and shown. Not pinned,
// it takes a board only when it is the one there: with a choice, it would
// pick one, and it might be the wrong one. The serial its RAM image will
// carry (`given`: the one stage 1 made, else the board's own) must be on
// no other board, or it could not tell the two apart after the load.
Step first_connection(const BoardsInReach& choice, bool given = false) {
  return [&choice, given](Run& run) {
    refuse_a_choice(choice.held, choice.rules);
    connect_and_show(run.board, "its EEPROM is reached as the maker's board's is");
    const std::u16string presented = run.board.device->serial_units();
    const std::u16string carried = given ? units_of(run.serial) : presented;
    refuse_a_shared_serial(choice.held, run.board.device->enumeration(), carried, carried == presented);
  };
}

// The serial the loaded firmware presents, so that the board connected
// again is known by it: the board's own, where an image can hold it.
// Without one, `unstamped` says what goes without.
const SERNUM* serial_presented(Run& run, const std::string& unstamped) {
  if (serial_from_units(run.board.device->serial_units(), run.serial)) return &run.serial;
  print_warning("the board %s presents no serial number an image can hold, so %s",
                at_port(run.board.device->enumeration().port).c_str(), unstamped.c_str());
  return nullptr;
}

const char ram_unstamped[] = "the RAM image is loaded unstamped";

// Stage 3 for the RAM image: without a placeholder there is nothing to
// wait for a key for, since the EEPROM gets no serial from it.
void prepare_ram(Run& run, const SERNUM* stamp) {
  run.images.ram_size = prepare_image({run.files.ram, run.images.ram, RAM_IMAGE, stamp, nullptr, &run.record.ram});
}

// `kind`: EEPROM_IMAGE for the image written, EEPROM_COMPARED for one
// that verify only compares.
void prepare_eeprom(Run& run, const SERNUM* stamp, const ImageKind& kind, Unbootable unbootable = Unbootable::said) {
  Images& i = run.images;
  i.eeprom_size = prepare_image({run.files.eeprom, i.eeprom, kind, stamp, nullptr, &run.record.eeprom, unbootable});
}

// Before any request: an EEPROM image that would lose the board, or leave
// the bare chip, is not written unless the command line says so.
void refuse_unbootable(Run& run, bool told) {
  const std::optional<fx2image::BootImage> boot = eeprom_image_boot(run.files.eeprom, &run.record.eeprom);
  if (told || !boot || !refuses(Unbootable::refused, *boot)) return;
  print_failure_line("%s; --unbootable writes it anyway; nothing was sent to the board",
                     unbootable_text(shown_text(run.files.eeprom.shown), *boot).c_str());
  std::exit(1);
}

// The whole EEPROM read back, on its own progress line: stage 6 of the
// operations that read it instead of writing it.
void read_whole_eeprom(Run& run) {
  std::vector<uint8_t>& readback = run.images.readback;
  print_progress("Reading EEPROM ... ");
  std::fill(readback.begin(), readback.end(), 0);
  if (!run.board.read_EEPROM(readback.data(), fx2::eeprom_bytes, 0)) {
    print_failure("\nFailed to read the EEPROM\n");
    std::exit(1);
  }
  std::printf("Done (%d bytes)\n", fx2::eeprom_bytes);
}

const char eeprom_words[] = "the EEPROM";

}  // namespace

void run_list(usb::HeldPortsBus& bus) {
  const std::vector<ListedBoard> boards = list_boards(bus);
  for (const ListedBoard& b : boards) std::printf("%s\n", board_line(b, boards).c_str());
  if (!boards.empty()) std::exit(0);
  print_failure("No board found\n");
  explain_no_board(bus, Connection::first);
  std::exit(1);
}

void run_read(Run& run, const BoardsInReach& choice, const char* out) {
  const OutFile file = open_out_file(out, eeprom_words);
  run_stages(run,
             {
                 nullptr,                                                             // 1
                 first_connection(choice),                                            // 2
                 [](Run& r) { prepare_ram(r, serial_presented(r, ram_unstamped)); },  // 3
                 load_ram,                                                            // 4
                 reconnect_loaded_board,                                              // 5
                 read_whole_eeprom,                                                   // 6
                 [&file, out](Run& r) {                                               // 7: saved
                   const std::span<const uint8_t> eeprom(r.images.readback);
                   save_out_file(file, out, eeprom_words, eeprom);
                   std::printf("Saved as %s\n\n", shown_text(out).c_str());
                   print_inspection(
                       {out, fx2::eeprom_bytes, sha256_hex(eeprom.data(), eeprom.size()), false, eeprom, true, ""});
                   std::exit(0);
                 },
             });
}

void run_verify(Run& run, const BoardsInReach& choice) {
  const bool given = run.serial_asked.number != nullptr && run.serial_asked.number[0] != 0;
  run_stages(run, {
                      [given](Run& r) {  // 1
                        if (given) stage_serial_number(r.serial, r.serial_asked, r.timer);
                      },
                      first_connection(choice, given),  // 2
                      [given](Run& r) {                 // 3
                        const SERNUM* stamp =
                            given ? &r.serial
                                  : serial_presented(r, "the RAM image is loaded, and " +
                                                            shown_text(r.files.eeprom.shown) + " compared, unstamped");
                        prepare_ram(r, stamp);
                        prepare_eeprom(r, stamp, EEPROM_COMPARED);
                      },
                      load_ram,                // 4
                      reconnect_loaded_board,  // 5
                      read_whole_eeprom,       // 6
                      [](Run& r) {             // 7: compared, as stage 7 compares: the image's bytes, not beyond
                        const Images& i = r.images;
                        int32_t first = -1, differing = 0;
                        for (int32_t at = 0; at < i.eeprom_size; ++at) {
                          if (i.readback[at] == i.eeprom[at]) continue;
                          if (first < 0) first = at;
                          ++differing;
                        }
                        const std::string shown = shown_text(r.files.eeprom.shown);
                        if (first >= 0) {
                          print_failure("EEPROM differs from %s: first at offset 0x%X, %d of its %d bytes differ\n",
                                        shown.c_str(), static_cast<unsigned>(first), differing, i.eeprom_size);
                          std::exit(1);
                        }
                        std::printf("EEPROM holds %s (%d bytes)\n", shown.c_str(), i.eeprom_size);
                        std::exit(0);
                      },
                  });
}

void run_write(Run& run, const BoardsInReach& choice, bool unbootable) {
  refuse_unbootable(run, unbootable);
  run_stages(run, {
                      nullptr,                   // 1: the serial is the board's own
                      first_connection(choice),  // 2
                      [unbootable](Run& r) {     // 3: the EEPROM image as it is
                        prepare_ram(r, serial_presented(r, ram_unstamped));
                        prepare_eeprom(r, nullptr, EEPROM_IMAGE, unbootable ? Unbootable::told : Unbootable::refused);
                        const int32_t placeholder = find_placeholder(r.images.eeprom.data(), r.images.eeprom_size);
                        if (placeholder >= 0)
                          print_warning(
                              "the EEPROM image %s holds the placeholder at 0x%X and is written as it is: the board "
                              "will present Sernum00000000000000000000000000 as its serial (vellamor stamps it)",
                              shown_text(r.files.eeprom.shown).c_str(), static_cast<unsigned>(placeholder));
                      },
                      load_ram,                // 4
                      reconnect_loaded_board,  // 5
                      write_eeprom,            // 6
                      [](Run& r) {             // 7
                        const Images& i = r.images;
                        verify_eeprom_write(r.board, i.eeprom.data(), i.eeprom_size, r.images.readback.data());
                        std::printf("Write successful.\n");
                        std::exit(0);
                      },
                  });
}
