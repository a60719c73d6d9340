#include "vellamor-board/operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "boardchoice/board_words.h"
#include "boardchoice/choice.h"
#include "boardchoice/connection.h"
#include "boardchoice/listing.h"
#include "console/failure.h"
#include "console/shown_text.h"
#include "files/whole_file.h"
#include "record/run_record.h"
#include "run/command_process.h"
#include "stages/board_stages.h"
#include "stages/images.h"
#include "stages/sequence.h"
#include "timeutil/ustimer.h"
#include "usbdevice/protocol.h"
#include "vellamor-board/inspection.h"

namespace {

constexpr int32_t whole_eeprom = static_cast<int32_t>(fx2::eeprom_size);

// Stage 2 of an operation: the one board, connected and shown.
void first_connection(const BoardRun& run) {
  // Not pinned, it takes a board only when it is the one there: with a
  // choice, it would pick one, and it might be the wrong one.
  refuse_a_choice(run.held, run.rules);
  connect_and_show(run.board, "its EEPROM is reached as the maker's board's is");
}

// The serial the loaded firmware presents, so that the board connected
// again is known by it: the board's own, where an image can hold it.
// Without one, `unstamped` says what goes without.
const SERNUM* serial_presented(const BoardRun& run, const std::string& unstamped) {
  if (serial_from_units(run.board.device->serial_units(), serial)) return &serial;
  print_warning("the board %s presents no serial number an image can hold, so %s",
                at_port(run.board.device->enumeration().port).c_str(), unstamped.c_str());
  return nullptr;
}

const char ram_unstamped[] = "the RAM image is loaded unstamped";

// Stage 3 for the RAM image: without a placeholder there is nothing to
// wait for a key for, since the EEPROM gets no serial from it.
void prepare_ram(const char* ram, const SERNUM* stamp) {
  RAM_size = prepare_image({{ram}, RAM_image, RAM_IMAGE, stamp, nullptr, &run_record.ram});
}

// Stages 4 and 5: the board runs the RAM image's firmware, and is the board loaded.
void load_firmware(const BoardRun& run, const char* ram) {
  stage_ram_load(run.board, RAM_image, RAM_size, ram);
  stage_reenumeration(run.board, run.reconnect, run_record.ram.stamped_at >= 0 ? &serial : nullptr);
}

// The whole EEPROM into EEPROM_readback, on its own progress line.
void read_whole_eeprom(USBDEVICE& board) {
  std::printf("Reading EEPROM ... ");
  std::memset(EEPROM_readback, 0, sizeof EEPROM_readback);
  if (!board.read_EEPROM(EEPROM_readback, whole_eeprom, 0)) {
    print_failure("\nFailed to read the EEPROM\n");
    std::exit(1);
  }
  std::printf("Done (%d bytes)\n", whole_eeprom);
}

// Where `read` saves the EEPROM: a new name in a folder the run may write
// in, opened before the board is touched, so that nothing is read for a
// file that cannot be made.
struct OutFile {
  int folder = -1;
  std::string name;
};

OutFile open_out_file(const char* out) {
  const std::string path = out;
  const std::size_t slash = path.rfind('/');
  OutFile file;
  file.name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string shown = shown_text(path);
  if (file.name.empty() || file.name == "." || file.name == "..") {
    print_failure_line("\"%s\" names no file to save the EEPROM in", shown.c_str());
    std::exit(1);
  }
  file.folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.folder < 0 || ::faccessat(file.folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    print_failure_line("cannot save the EEPROM as \"%s\": %s", shown.c_str(), std::strerror(errno));
    std::exit(1);
  }
  struct stat there;
  if (::fstatat(file.folder, file.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    print_failure_line("\"%s\" is there already: the EEPROM is saved in a new file, never over one", shown.c_str());
    std::exit(1);
  }
  return file;
}

}  // namespace

void run_list(usb::HeldPortsBus& bus) {
  const std::vector<ListedBoard> boards = list_boards(bus);
  for (const ListedBoard& b : boards) std::printf("%s\n", board_line(b, boards).c_str());
  if (!boards.empty()) std::exit(0);
  print_failure("No board found\n");
  explain_no_board(bus, Connection::first);
  std::exit(1);
}

void run_read(const BoardRun& run, const char* ram, const char* out) {
  const OutFile file = open_out_file(out);
  first_connection(run);                                   // 2
  prepare_ram(ram, serial_presented(run, ram_unstamped));  // 3
  load_firmware(run, ram);                                 // 4, 5
  read_whole_eeprom(run.board);                            // 6
  const std::span<const uint8_t> eeprom(EEPROM_readback, fx2::eeprom_size);
  int error_number = 0;
  if (!write_whole_file(file.folder, file.name, eeprom, {Existing::refuse, true}, error_number)) {
    print_failure_line("cannot save the EEPROM as \"%s\": %s; no file is left", shown_text(out).c_str(),
                       std::strerror(error_number));
    std::exit(1);
  }
  std::printf("Saved as %s\n\n", shown_text(out).c_str());
  print_inspection({out, whole_eeprom, sha256_hex(eeprom.data(), eeprom.size()), false, eeprom, true, ""});
  std::exit(0);
}

void run_verify(const BoardRun& run, const char* ram, const char* image, const SerialRequest& asked) {
  const bool given = asked.number != nullptr && asked.number[0] != 0;
  if (given) stage_serial_number(serial, asked, timer);  // 1
  first_connection(run);                                 // 2
  const SERNUM* stamp =
      given ? &serial
            : serial_presented(run, "the RAM image is loaded, and " + shown_text(image) + " compared, unstamped");
  prepare_ram(ram, stamp);  // 3
  EEPROM_size = prepare_image({{image}, EEPROM_image, EEPROM_IMAGE, stamp, nullptr, &run_record.eeprom});
  load_firmware(run, ram);       // 4, 5
  read_whole_eeprom(run.board);  // 6
  // As stage 7 compares: the image's bytes, not what lies beyond them.
  int32_t first = -1, differing = 0;
  for (int32_t i = 0; i < EEPROM_size; ++i) {
    if (EEPROM_readback[i] == EEPROM_image[i]) continue;
    if (first < 0) first = i;
    ++differing;
  }
  const std::string shown = shown_text(image);
  if (first >= 0) {
    print_failure("EEPROM differs from %s: first at offset 0x%X, %d of its %d bytes differ\n", shown.c_str(),
                  static_cast<unsigned>(first), differing, EEPROM_size);
    std::exit(1);
  }
  std::printf("EEPROM holds %s (%d bytes)\n", shown.c_str(), EEPROM_size);
  std::exit(0);
}

// The stage under way goes to the write's record line, as a remaster's does.
void run_write(const BoardRun& run, const char* ram, const char* image, const BackupFolder& backup) {
  run_record.stage = 2;
  first_connection(run);
  run_record.stage = 3;
  prepare_ram(ram, serial_presented(run, ram_unstamped));
  EEPROM_size = prepare_image({{image}, EEPROM_image, EEPROM_IMAGE, nullptr, nullptr, &run_record.eeprom});
  const int32_t placeholder = find_placeholder(EEPROM_image, EEPROM_size);
  if (placeholder >= 0)
    print_warning(
        "the EEPROM image %s holds the placeholder at 0x%X and is written as it is: the board will present "
        "Sernum00000000000000000000000000 as its serial (vellamor stamps it)",
        shown_text(image).c_str(), static_cast<unsigned>(placeholder));
  run_record.stage = 4;
  stage_ram_load(run.board, RAM_image, RAM_size, ram);
  run_record.stage = 5;
  stage_reenumeration(run.board, run.reconnect, run_record.ram.stamped_at >= 0 ? &serial : nullptr);
  run_record.stage = 6;
  stage_eeprom_write(run.board, EEPROM_image, EEPROM_size, image, backup);
  run_record.stage = 7;
  verify_eeprom_write(run.board, EEPROM_image, EEPROM_size, EEPROM_readback);
  std::printf("Write successful.\n");
  std::exit(0);
}
