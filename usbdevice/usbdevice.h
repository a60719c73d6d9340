// The command's one connection to the board, and the vendor requests it
// sends: the 8051 RAM download and re-enumeration, and the boot EEPROM.
#pragma once

#include <cstdint>
#include <functional>

#include "usbdevice/bus.h"
#include "usbdevice/driver_device.h"
#include "usbdevice/identifiers.h"

struct USBDEVICE {
  DriverDevice* device;
  char message_text[512];
  // What device objects are opened through; chosen once at start-up.
  usb::Bus* bus;
  // While set, told the bytes each EEPROM block moved: a stage's progress.
  std::function<void(int32_t moved)> eeprom_moved;

  explicit USBDEVICE(usb::Bus* bus = nullptr);
  virtual ~USBDEVICE();
  virtual bool accept(int32_t, int32_t);
  virtual void show_message(int level, const char* text);
  virtual void message(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  USBDEVICE(const USBDEVICE&) = delete;
  USBDEVICE& operator=(const USBDEVICE&) = delete;

  void connect(usb::GUID identifier, void* notify = nullptr);
  void disconnect();
  int device_count();
  bool endpoints_present();
  bool oem_firmware_present();
  void reset_port();
  char* serial_number_text(char* text, int size);

  // Each true only when its request went through: CPUCS took its byte, the
  // re-enumerate request was answered.
  bool hold_8051_reset();
  bool release_8051_reset();
  bool write_8051_RAM(const uint8_t* data, int32_t length);
  bool renumerate();

  bool write_EEPROM(const uint8_t* data, int32_t length, uint32_t address);
  bool read_EEPROM(uint8_t* data, int32_t length, uint32_t address);
  // An image from address 0, written so that a cut at any request leaves an
  // EEPROM the chip boots as before, as the bare chip, or as the new image:
  // byte 0 is made no boot mark, the blocks from 32 up go next, the first
  // block last. The same result and messages as write_EEPROM.
  bool write_EEPROM_header_last(const uint8_t* data, int32_t length);

 private:
  bool write_CPUCS(uint8_t value);
  // direction 0 writes, 1 reads, in blocks of at most 32 bytes.
  bool transfer_EEPROM(int direction, uint8_t* data, int32_t length, uint32_t address);
  // Sets all six setup fields, so nothing carries over from the last request.
  CCyControlEndPoint& vendor_request(int direction, uint8_t request, uint16_t value, uint16_t index);
};
