// Stage 3: loading the two firmware images and stamping the serial number
// into them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fx2image/boot_image.h"
#include "fx2image/image_file.h"

struct SERNUM;
struct ImageSeen;

// What differs between the RAM image and the EEPROM image: the name of
// what is loaded and that of its memory, for the messages, and whether the
// chip's loader reads it at power-up.
struct ImageKind {
  const char* loaded;  // "8051 RAM", "EEPROM": "Loading new %s image from ..."
  const char* memory;  // "RAM", "EEPROM": every other message
  bool boots;          // the EEPROM's: stage 3 warns of an image the chip would not boot
  // The stamped image goes to the board; false: it is only compared with
  // what the board holds, and the serial's line says so.
  bool written = true;
};

extern const ImageKind RAM_IMAGE;
extern const ImageKind EEPROM_IMAGE;
extern const ImageKind EEPROM_COMPARED;  // vellamor-board verify's

// An image file's name, lower-cased for the messages and as it was given.
// The name as given is the one opened; the lower-cased name stands in only
// when nothing has the name as given.
struct ImageName {
  const char* shown;               // lower-cased
  const char* as_given = nullptr;  // null: `shown` is all there is
};

// The file stage 3 opens for `name`: the name as given, or the lower-cased
// one where nothing has the name as given; for a command that looks at the
// file before a run does.
std::string image_file_opened(const ImageName& name);

// The name the messages show: the lower-cased one, as they always have,
// but where letter case tells two files apart, the name as given, which is
// the file opened, so that the console names the file the record hashes.
std::string image_name_shown(const ImageName& name);

// What stage 3 makes of an EEPROM image the chip would not boot, as it is
// to be written.
enum class Unbootable {
  said,  // one line on standard error, and the run goes on: a comparison
         // that writes nothing (vellamor-board verify)
  // The remaster's: refused where the chip would never come up, since no
  // command reaches such a board again; the bare chip's, which a pinned
  // run rescues, said and, at a terminal, waited for with a key.
  lost_refused,
  refused,  // vellamor-board write's: both of those refused
  told,     // vellamor-board write --unbootable: said, and written as told
};

// Whether a command refuses an image of `boot` under `rule`.
bool refuses(Unbootable rule, const fx2image::BootImage& boot);

// Why an image of `boot` is refused, without the way out a command offers:
// "the EEPROM image NAME would lose the board: VERDICT", or "... starts no
// firmware: VERDICT".
std::string unbootable_text(const std::string& shown_name, const fx2image::BootImage& boot);

// Stage 3 for one image.
struct ImageRequest {
  ImageName name;
  std::span<uint8_t> buffer;  // zeroed first; its size is the most the board takes
  const ImageKind& kind;
  // Stamped over the first placeholder; null: the image is loaded as it
  // is, and not searched.
  const SERNUM* serial;
  // Called after the warning, for an image without placeholder; null: no
  // pause, and no line that asks for a key.
  void (*pause)();
  ImageSeen* seen = nullptr;                 // when given, gets the name opened, the size and
                                             // SHA-256 of the whole file, and where the serial went
  Unbootable unbootable = Unbootable::said;  // of an image of the kind that boots
};

// Reads the file into the buffer and stamps the serial over the first
// placeholder; returns the bytes loaded. A file whose name ends in ".hex"
// or ".ihx" is Intel HEX, and the image its records give is stamped and
// returned as a raw file's bytes are. Ends the process with status 1 when
// the file cannot be used (missing, unreadable, no regular file), has 66
// bytes or fewer, or does not fit the buffer (see read_image_file).
// Without a placeholder it warns and pauses, then goes on with the image
// unstamped. An EEPROM image that the chip would not boot, as it is to be
// written, gets one line on standard error that says what the chip makes
// of it, or ends the process with status 1 where `unbootable` refuses it.
int32_t prepare_image(const ImageRequest& request);

// What the chip makes of the EEPROM image file `name`, read as stage 3
// reads it (the file image_file_opened names, raw or Intel HEX), for a
// command that judges it before any board is reached; none where stage 3
// would refuse the file itself (missing, unreadable, no regular file, too
// small, too large), which stage 3 then says. `seen`, when given, gets the
// name opened and the file's size and SHA-256.
std::optional<fx2image::BootImage> eeprom_image_boot(const ImageName& name, ImageSeen* seen = nullptr);

// Why a run would refuse the EEPROM image named `given`, for a command
// that checks before its first run; empty where a run would write it.
// Read as the runs' stage 3 reads it; a file it cannot read, or a name
// without ".iic", is the runs' to refuse. `shown_name` is how the text
// names it; the caller adds its own way out.
std::string eeprom_image_refusal(const std::string& given, const std::string& shown_name);
