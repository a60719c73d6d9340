// SERNUM: the serial number as the USB string descriptor the board's
// firmware hands to the host, the very 66 bytes that replace the
// placeholder in both firmware images.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

class USTIMER;

struct SERNUM {
  uint8_t bLength;          // 2 + 2 * number of characters
  uint8_t bDescriptorType;  // 3: string descriptor
  uint16_t bString[32];     // UTF-16LE units, no terminator

  // Rebuilds the record from a number part and an option part. A null or
  // empty argument keeps that part of the current text. Each argument is
  // cut to 31 characters, the composed text "num opt" to 31 characters.
  void compose(const char* number_text, const char* option_text);

  // Writes the text between square brackets, no line end.
  void print() const;

  // Number part = leading number of station_text (1.0 if none) times the
  // current MJD of timer, with six decimals; then compose. False, with the
  // record unchanged, when the product is not finite: "inf" is no serial.
  bool generate(const char* station_text, USTIMER& timer, const char* option_text);
};

// The characters the record holds, as bLength counts them (at most 32):
// what a board stamped with it presents as its serial-number string.
std::u16string units_of(const SERNUM& serial);

// The record for a board's serial-number string, as a firmware stamped with
// it presents it again; false, with `serial` unchanged, for a string it
// cannot hold: empty, longer than 32 characters, or with a zero unit.
bool serial_from_units(const std::u16string& units, SERNUM& serial);

// The record is copied byte for byte into and out of firmware images.
static_assert(sizeof(SERNUM) == 66);
static_assert(offsetof(SERNUM, bString) == 2);
static_assert(std::is_standard_layout_v<SERNUM> && std::is_trivial_v<SERNUM>);
static_assert(std::is_aggregate_v<SERNUM>);
// bString units are stored in host order, which must be the descriptor's.
static_assert(std::endian::native == std::endian::little);

// The descriptor that marks the serial number's place in the images:
// "Sernum" and 26 times "0", bLength 0x42.
inline constexpr SERNUM SERNUM_PLACEHOLDER = {
    0x42, 0x03, {'S', 'e', 'r', 'n', 'u', 'm', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                 '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'}};
