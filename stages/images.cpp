#include "stages/images.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/failure.h"
#include "console/shown_text.h"
#include "files/input_file.h"
#include "fx2image/boot_image.h"
#include "fx2image/intel_hex.h"
#include "record/run_record.h"
#include "sernum/sernum.h"
#include "stages/key_pause.h"
#include "usbdevice/protocol.h"

const ImageKind RAM_IMAGE = {"8051 RAM", "RAM", false};
const ImageKind EEPROM_IMAGE = {"EEPROM", "EEPROM", true};
const ImageKind EEPROM_COMPARED = {"EEPROM", "EEPROM", true, false};

// Where letter case tells files apart, the file the user named is the one
// meant.
std::string image_file_opened(const ImageName& name) {
  struct stat info;
  if (name.as_given != nullptr && (::lstat(name.as_given, &info) == 0 || errno != ENOENT)) return name.as_given;
  return name.shown;
}

std::string image_name_shown(const ImageName& name) {
  struct stat info;
  if (name.as_given == nullptr || name.shown == std::string_view(name.as_given)) return name.shown;
  const bool both = ::lstat(name.as_given, &info) == 0 && ::lstat(name.shown, &info) == 0;
  return both ? name.as_given : name.shown;
}

namespace {

// `opened` gets the name that was opened.
int open_image(const ImageName& name, std::string& opened) {
  const std::string path = image_file_opened(name);
  const int fd = open_input_file(path.c_str());
  if (fd >= 0) opened = path;
  return fd;
}

// The image `name` read into `buffer`, and noted in `seen`: the name opened,
// the file's size and digest. Nothing when it cannot be opened, and `seen`
// is left as it was.
std::optional<ImageFile> read_image(const ImageName& name, std::span<uint8_t> buffer, ImageSeen& seen) {
  const int fd = open_image(name, seen.name);
  if (fd < 0) return std::nullopt;
  const ImageFile file = read_image_file(fd, buffer, is_intel_hex_name(name.shown));
  ::close(fd);
  seen.size = file.size;
  seen.sha256 = file.sha256;
  return file;
}

// Whether the file is an image at all: more than a serial's bytes, and
// within the memory.
bool is_image(const ImageFile& file) { return file.n > static_cast<int32_t>(sizeof(SERNUM)) && file.fits; }

// The image as the board will get it: a chip that does not boot it comes
// up as something the command cannot reach, or as another device. With
// `paused_next`, the placeholder's pause follows at once and serves both.
void judge_boot(const ImageRequest& request, int32_t n, bool paused_next = false) {
  if (!request.kind.boots) return;
  const fx2image::BootImage boot = fx2image::read_boot_image(request.buffer.first(static_cast<std::size_t>(n)));
  if (boot.boots()) return;
  const std::string shown = shown_text(request.name.shown);
  if (refuses(request.unbootable, boot)) {
    const bool offers = request.unbootable == Unbootable::refused;
    print_failure_line("%s; %snothing was written to the board", unbootable_text(shown, boot).c_str(),
                       offers ? "--unbootable writes it anyway; " : "");
    std::exit(1);
  }
  print_warning("the %s image %s starts no firmware when the board powers up: %s%s", request.kind.memory, shown.c_str(),
                fx2image::describe(boot).c_str(),
                request.unbootable == Unbootable::told ? "; written as told (--unbootable)" : "");
  // Standard output stays as it was: the prompt is the warning's.
  if (boot.bare_chip() && request.unbootable == Unbootable::lost_refused && request.pause != nullptr && !paused_next &&
      key_pause_waits()) {
    print_warning("press a key to write it all the same");
    request.pause();
  }
}

}  // namespace

bool refuses(Unbootable rule, const fx2image::BootImage& boot) {
  switch (rule) {
    case Unbootable::lost_refused:
      return boot.never_enumerates();
    case Unbootable::refused:
      return boot.never_enumerates() || boot.bare_chip();
    case Unbootable::said:
    case Unbootable::told:
      break;
  }
  return false;
}

std::string unbootable_text(const std::string& shown_name, const fx2image::BootImage& boot) {
  return "the EEPROM image " + shown_name +
         (boot.never_enumerates() ? " would lose the board: " : " starts no firmware: ") + fx2image::describe(boot);
}

std::optional<fx2image::BootImage> eeprom_image_boot(const ImageName& name, ImageSeen* seen) {
  ImageSeen ignored;
  std::vector<uint8_t> buffer(fx2::eeprom_size);
  const std::optional<ImageFile> file = read_image(name, buffer, seen != nullptr ? *seen : ignored);
  if (!file || !is_image(*file)) return std::nullopt;
  return fx2image::read_boot_image(std::span<const uint8_t>(buffer).first(static_cast<std::size_t>(file->n)));
}

int32_t prepare_image(const ImageRequest& request) {
  const char* const file_name = request.name.shown;
  uint8_t* const buffer = request.buffer.data();
  const ImageKind& kind = request.kind;
  ImageSeen ignored;
  ImageSeen* const seen = request.seen != nullptr ? request.seen : &ignored;
  seen->name = file_name;
  const std::string loading = printed_text("\nLoading new %s image from %s ... ", kind.loaded, file_name);
  print_progress("%s", loading.c_str());
  const std::optional<ImageFile> read = read_image(request.name, request.buffer, *seen);
  if (!read) {
    print_failure_after(loading, "Couldn't open file\n");
    std::exit(1);
  }
  const ImageFile& file = *read;
  if (!is_image(file)) {
    // An image too small says its size; one that does not fit, its file's.
    print_failure("\nInvalid %s image %s (%lld bytes)\n", kind.memory, file_name,
                  file.fits ? static_cast<long long>(file.n) : file.size);
    if (!file.why.empty()) print_warning("%s: %s", shown_text(file_name).c_str(), file.why.c_str());
    std::exit(1);
  }
  const int32_t n = file.n;
  std::printf("Done (%d bytes)\n", n);
  if (request.serial == nullptr) {
    judge_boot(request, n);
    return n;
  }

  const int32_t at = find_placeholder(buffer, n);
  seen->searched = true;
  if (at < 0) {
    std::printf("WARNING: %s placeholder string not found!  No serial number will be written\n", kind.memory);
    judge_boot(request, n, request.pause != nullptr);
    if (request.pause == nullptr) return n;
    print_progress("Press a key...\n\a");
    request.pause();
    return n;
  }
  std::printf("%s serial number placeholder found at offset 0x%X\n", kind.memory, static_cast<unsigned>(at));
  if (kind.written)
    std::printf("Writing new %s serial number: ", kind.memory);
  else
    std::printf("Stamping the %s image for the comparison, not to be written, with serial number: ", kind.memory);
  const SERNUM& serial = *request.serial;
  serial.print();
  std::printf("\n");
  if (!stamp_serial(request.buffer.first(static_cast<std::size_t>(n)), at, serial)) {
    print_failure("ERROR: Not enough space in %s image for new serial number!\n", kind.memory);
    std::exit(1);
  }
  seen->stamped_at = at;
  judge_boot(request, n);
  return n;
}

std::string eeprom_image_refusal(const std::string& given, const std::string& shown_name) {
  const std::string lower = ascii_lower(given);
  if (lower.find(".iic") == std::string::npos) return "";
  const std::optional<fx2image::BootImage> boot = eeprom_image_boot({lower.c_str(), given.c_str()});
  if (!boot || !refuses(Unbootable::refused, *boot)) return "";
  return unbootable_text(shown_name, *boot);
}
