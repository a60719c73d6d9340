#include "boardmodel/board_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "tests/boardmodel/board_fixture.h"
#include "tests/support/examples.h"
#include "tests/support/sim_settings.h"

namespace sim {
namespace {

// A string descriptor of `text` as the firmware images carry it.
std::vector<uint8_t> descriptor(const std::string& text) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) bytes.insert(bytes.end(), {static_cast<uint8_t>(c), 0});
  return bytes;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

bool firmware_answers(Board& b) {
  std::vector<uint8_t> one(1);
  return b.read_eeprom(0, one) == 1;
}

TEST(ChipMemory, WritesLandInProgramMemoryAndTheRestIsDropped) {
  Board b;
  EXPECT_EQ(b.write_memory(0x0100, {1, 2, 3}), 3);
  EXPECT_EQ(b.write_memory(0x3FFE, {4, 5, 6, 7}), 4);  // two past the end are taken and dropped
  EXPECT_EQ(b.write_memory(0x8000, {9, 9}), 2);
  const std::vector<uint8_t>& m = b.model.program_memory();
  ASSERT_EQ(m.size(), 16384u);
  EXPECT_EQ(m[0x00FF], 0);
  EXPECT_EQ(m[0x0100], 1);
  EXPECT_EQ(m[0x0102], 3);
  EXPECT_EQ(m[0x0103], 0);
  EXPECT_EQ(m[0x3FFE], 4);
  EXPECT_EQ(m[0x3FFF], 5);
  EXPECT_EQ(b.model.cpucs(), 0);

  std::vector<uint8_t> back(4, 0xAA);
  EXPECT_EQ(b.request(vendor(0xC0, 0xA0, 0x00FF, 0, 4), back.data()), 4);
  EXPECT_EQ(back, (std::vector<uint8_t>{0, 1, 2, 3}));

  // The data RAM, 0xE000 to 0xE1FF, as the chip's own request reaches it.
  EXPECT_EQ(b.write_memory(0xDFFF, {8, 9}), 2);
  EXPECT_EQ(b.write_memory(0xE1FF, {10, 11}), 2);
  const std::vector<uint8_t>& ram = b.model.data_ram();
  ASSERT_EQ(ram.size(), 512u);
  EXPECT_EQ(ram[0], 9);
  EXPECT_EQ(ram[0x1FF], 10);
  EXPECT_EQ(b.request(vendor(0xC0, 0xA0, 0xDFFF, 0, 4), back.data()), 4);
  EXPECT_EQ(back, (std::vector<uint8_t>{0, 9, 0, 0}));
  EXPECT_EQ(b.request(vendor(0xC0, 0xA0, 0xE1FE, 0, 3), back.data()), 3);
  EXPECT_EQ(back[1], 10);
  EXPECT_EQ(back[2], 0) << "0xE200 is none of the chip's memory";
}

TEST(ChipMemory, CpucsKeepsBitZeroOfTheByteWrittenAtE600) {
  Board b;
  EXPECT_EQ(b.write_memory(0xE600, {0xFF}), 1);
  EXPECT_EQ(b.model.cpucs(), 1);
  b.write_memory(0xE600, {0xFE});
  EXPECT_EQ(b.model.cpucs(), 0);
  // A longer write reaches CPUCS with the byte that falls on 0xE600.
  b.write_memory(0xE5FF, {0x00, 0x01, 0x00});
  EXPECT_EQ(b.model.cpucs(), 1);
  std::vector<uint8_t> back(1);
  b.request(vendor(0xC0, 0xA0, 0xE600, 0, 1), back.data());
  EXPECT_EQ(back[0], 1);
}

// The loaded firmware runs only once CPUCS went from 1 to 0 with an image in memory.
TEST(ChipMemory, LoadedFirmwareRunsOnlyAfterReleaseWithAnImage) {
  struct Case {
    const char* steps;  // h hold, r release, i image byte
    bool runs;
  };
  const Case cases[] = {
      {"", false},   {"i", false},  {"ir", false},   {"hr", false},   {"hi", false},
      {"hir", true}, {"ihr", true}, {"hirh", false}, {"hirhr", true}, {"hrir", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("steps \"") + c.steps + "\"");
    Board b;
    for (const char* s = c.steps; *s; ++s) {
      if (*s == 'h') b.hold();
      if (*s == 'r') b.release();
      if (*s == 'i') b.write_memory(0x10, {0x02});
    }
    EXPECT_EQ(b.model.loaded_firmware_running(), c.runs);
    EXPECT_EQ(firmware_answers(b), c.runs);
    if (!c.runs) {
      // Unserved, as on a board without the loaded firmware.
      EXPECT_EQ(b.renumerate(), -1);
      std::vector<uint8_t> block(32, 0x55);
      EXPECT_EQ(b.write_eeprom(0, block), -1);
      EXPECT_EQ(b.model.eeprom(), maker_eeprom(Settings())) << "unchanged";
      EXPECT_EQ(b.model.connection(), 0u);
    }
  }
}

TEST(Requests, AnythingElseStalls) {
  Board b;
  b.load({1});
  std::vector<uint8_t> data(8);
  const usb::SetupPacket others[] = {
      vendor(0x40, 0x42, 0, 0, 0),      // unknown vendor request
      vendor(0x00, 0xA0, 0, 0, 1),      // not of vendor type
      vendor(0x41, 0xA0, 0, 0, 1),      // to the interface
      vendor(0x80, 0x06, 0x100, 0, 8),  // a standard request
      vendor(0xC0, 0xD3, 0, 0, 0),      // re-enumerate asks no data back
      vendor(0x40, 0xD3, 0, 0, 1),      // nor sends any
  };
  for (const usb::SetupPacket& s : others) {
    SCOPED_TRACE(testing::Message() << std::hex << int(s.bmRequestType) << " " << int(s.bRequest));
    EXPECT_EQ(b.request(s, data.data()), -1);
  }
  EXPECT_TRUE(b.model.present());
  EXPECT_EQ(b.model.connection(), 0u);
}

TEST(Presentation, AtTheStart) {
  Board oem;
  const usb::USB_DEVICE_DESCRIPTOR& d = oem.model.presentation().descriptor;
  EXPECT_EQ(d.bLength, 0x12);
  EXPECT_EQ(d.bDescriptorType, 1);
  EXPECT_EQ(d.bcdUSB, 0x200);
  EXPECT_EQ(d.bMaxPacketSize0, 0x40);
  EXPECT_EQ(d.idVendor, 0x151F);
  EXPECT_EQ(d.idProduct, 0x0023);
  EXPECT_EQ(d.iManufacturer, 1);
  EXPECT_EQ(d.iProduct, 2);
  EXPECT_EQ(d.iSerialNumber, 3);
  EXPECT_EQ(d.bNumConfigurations, 1);
  EXPECT_EQ(oem.model.presentation().serial, u"SIM00001");
  EXPECT_TRUE(oem.model.presentation().alt_settings[0].empty());
  EXPECT_TRUE(oem.model.presentation().alt_settings[1].empty());

  Settings s;
  s.start = Firmware::instrument;
  s.serial = "";
  Board instrument(s);
  const Presentation& p = instrument.model.presentation();
  EXPECT_EQ(p.descriptor.idVendor, 0x16D0);
  EXPECT_EQ(p.descriptor.idProduct, 0x05B4);
  EXPECT_EQ(p.descriptor.iSerialNumber, 3) << "an empty serial is still a string";
  EXPECT_EQ(p.serial, u"");
  ASSERT_EQ(p.alt_settings[1].size(), 3u);
  EXPECT_EQ(p.alt_settings[1][0].bEndpointAddress, 0x02);
  EXPECT_EQ(p.alt_settings[1][1].bEndpointAddress, 0x86);
  EXPECT_EQ(p.alt_settings[1][2].bEndpointAddress, 0x88);
  for (const usb::EndpointInfo& e : p.alt_settings[1]) {
    EXPECT_EQ(e.bmAttributes, 2);
    EXPECT_EQ(e.wMaxPacketSize, 512);
  }

  s = Settings();
  s.iserial = false;
  s.endpoints = 4;
  s.serial = "\xE9t\xE9";
  Board plain(s);
  EXPECT_EQ(plain.model.presentation().descriptor.iSerialNumber, 0);
  EXPECT_EQ(plain.model.presentation().serial, u"");
  std::vector<uint8_t> addresses;
  for (const usb::EndpointInfo& e : plain.model.presentation().alt_settings[1]) addresses.push_back(e.bEndpointAddress);
  EXPECT_EQ(addresses, (std::vector<uint8_t>{0x01, 0x81, 0x02, 0x82}));

  s.iserial = true;
  Board accented(s);
  EXPECT_EQ(accented.model.presentation().serial, u"\u00E9t\u00E9") << "bytes widen by zero extension";
}

// A boot image as the chip reads it from the EEPROM: the header, then
// each record's big-endian length (top bit on the last) and address.
std::vector<uint8_t> boot_image(uint16_t vendor_id, uint16_t product_id,
                                std::initializer_list<std::pair<uint16_t, std::vector<uint8_t>>> records,
                                bool release = true) {
  std::vector<uint8_t> e{0xC2,
                         static_cast<uint8_t>(vendor_id),
                         static_cast<uint8_t>(vendor_id >> 8),
                         static_cast<uint8_t>(product_id),
                         static_cast<uint8_t>(product_id >> 8),
                         0x01,
                         0x00,
                         0x04};
  std::size_t n = 0;
  for (const auto& [address, bytes] : records) {
    // Without the release, the last record is the last one given.
    const uint8_t last = !release && ++n == records.size() ? 0x80 : 0x00;
    e.insert(e.end(), {static_cast<uint8_t>(last | bytes.size() >> 8), static_cast<uint8_t>(bytes.size()),
                       static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)});
    e.insert(e.end(), bytes.begin(), bytes.end());
  }
  if (release) e.insert(e.end(), {0x80, 0x01, 0xE6, 0x00, 0x00});
  e.resize(eeprom_size, 0xFF);
  return e;
}

std::vector<uint8_t> erased_but(std::initializer_list<uint8_t> first) {
  std::vector<uint8_t> e(eeprom_size, 0xFF);
  std::copy(first.begin(), first.end(), e.begin());
  return e;
}

std::vector<uint8_t> example_eeprom() {
  std::vector<uint8_t> bytes = example_file("morvane.iic");
  EXPECT_EQ(bytes.size(), 2073u) << "the example EEPROM image";
  bytes.resize(eeprom_size, 0xFF);
  return bytes;
}

// `eeprom` with the configuration byte `configuration`.
std::vector<uint8_t> configured(std::vector<uint8_t> eeprom, uint8_t configuration) {
  eeprom[7] = configuration;
  return eeprom;
}

// `eeprom` with the length field of its record at `offset` written as `field`.
std::vector<uint8_t> length_written(std::vector<uint8_t> eeprom, std::size_t offset, uint16_t field) {
  eeprom[offset] = static_cast<uint8_t>(field >> 8);
  eeprom[offset + 1] = static_cast<uint8_t>(field);
  return eeprom;
}

// The board boots from its EEPROM as the chip does, and presents what it
// booted; an explicit start gives the settings' firmware whatever the
// EEPROM holds.
TEST(Presentation, BootedFromTheEeprom) {
  const std::vector<uint8_t> firmware = cat({{0x02, 0x00, 0x10, 0x04, 0x03, 0x09, 0x04}, descriptor("SN 7")});
  // Records of 1019 bytes from 0 on, each 1023 in the EEPROM: eight of them
  // fill it to its last byte, none marked last.
  auto records_of_1019 = [](std::size_t n) {
    std::vector<uint8_t> e = erased_but({0xC2, 0xD0, 0x16, 0xB4, 0x05, 0x01, 0x00, 0x04});
    for (std::size_t r = 0, at = 8; r < n; ++r, at += 1023) {
      const std::size_t address = 1019 * r;
      const std::vector<uint8_t> head{0x03, 0xFB, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
      std::copy(head.begin(), head.end(), e.begin() + static_cast<std::ptrdiff_t>(at));
      std::fill_n(e.begin() + static_cast<std::ptrdiff_t>(at + 4), 1019, 0x5A);
    }
    return e;
  };
  const std::vector<uint8_t> no_last = records_of_1019(8);
  // Seven, then one of 1023 bytes at 0x2000 that the EEPROM's last 1023 do not hold.
  std::vector<uint8_t> cut = records_of_1019(7);
  std::copy_n(std::vector<uint8_t>{0x83, 0xFF, 0x20, 0x00}.begin(), 4, cut.begin() + 8 + 7 * 1023);
  const std::vector<uint8_t> outside = boot_image(0x16D0, 0x05B4, {{0, {0x02}}, {0x4000, {0x01}}});
  // Records of 1023 and 1024 bytes: the loader reads a length of 10 bits.
  std::vector<uint8_t> long_firmware = firmware;
  long_firmware.resize(1023, 0x00);
  const std::vector<uint8_t> longest = boot_image(0x16D0, 0x05B4, {{0, long_firmware}});
  const std::vector<uint8_t> too_long = boot_image(0x16D0, 0x05B4, {{0, cat({long_firmware, {0x00}})}});
  // Its low 10 bits the firmware's length, as a loader that drops bit 10
  // would read it: taken never to enumerate all the same.
  const std::vector<uint8_t> bit_10 =
      length_written(boot_image(0x16D0, 0x05B4, {{0, firmware}}), 8, static_cast<uint16_t>(0x0400 | firmware.size()));
  const std::vector<uint8_t> ram_bytes(512, 0xA5);
  const std::vector<uint8_t> data_ram = boot_image(0x16D0, 0x05B4, {{0, firmware}, {0xE000, ram_bytes}});
  const std::vector<uint8_t> past_data_ram = boot_image(0x16D0, 0x05B4, {{0, firmware}, {0xE1FF, {0x01, 0x02}}});
  const std::vector<uint8_t> erased(eeprom_size, 0xFF);
  Settings maker;
  maker.endpoints = 2;

  // What a host sees of the board.
  struct Seen {
    uint16_t vendor, product, bcd_device;
    bool strings;           // iManufacturer 1 and iProduct 2, else none at all
    std::u16string serial;  // empty: iSerialNumber 0
    std::size_t endpoints;  // in setting 1
    bool serves;            // 0xD3 and 0xD9 are served
  };
  const std::optional<Seen> absent;
  auto chip = [](uint16_t vendor, uint16_t product, uint16_t bcd_device) {
    return Seen{vendor, product, bcd_device, false, u"", 6, false};
  };
  const Seen bare_chip = chip(0x04B4, 0x8613, 0x0001);
  const Seen makers = {0x151F, 0x0023, 0x0001, true, u"SIM00001", 2, false};
  struct Case {
    const char* name;
    std::vector<uint8_t> eeprom;
    std::optional<Seen> seen;     // none: off the bus
    std::vector<uint8_t> memory;  // program memory from 0
    std::optional<Firmware> start = {};
    std::vector<uint8_t> ram = {0, 0};  // the data RAM from 0xE000
  };
  const Seen sn_7 = {0x16D0, 0x05B4, 0x0100, true, u"SN 7", 3, true};
  const std::vector<uint8_t> maker_memory{0x80, 0xFE, 0x04, 0x03, 0x09, 0x04, 0x12, 0x03, 'S', 0, 'I', 0,
                                          'M',  0,    '0',  0,    '0',  0,    '0',  0,    '0', 0, '1', 0};
  const Case cases[] = {
      {"the maker's, as a new board has it", maker_eeprom(maker), makers, maker_memory},
      {"the example image, unstamped",
       example_eeprom(),
       Seen{0x16D0, 0x05B4, 0x0100, true, u"Sernum00000000000000000000000000", 3, true},
       {0x02, 0x00, 0x80}},
      {"another firmware of the maker's pair", boot_image(0x151F, 0x0023, {{0, firmware}}),
       Seen{0x151F, 0x0023, 0x0001, true, u"SN 7", 2, false}, firmware},
      {"another pair, in two records", boot_image(0x1234, 0xABCD, {{0x10, {0x5A}}, {0, {0x02}}}),
       Seen{0x1234, 0xABCD, 0x0001, true, u"", 2, true}, cat({{0x02}, std::vector<uint8_t>(15, 0), {0x5A}})},
      {"IDs only (0xC0)",
       erased_but({0xC0, 0xCD, 0xAB, 0x34, 0x12, 0x42, 0x00, 0x04}),
       chip(0xABCD, 0x1234, 0x0042),
       {0, 0}},
      {"never released", boot_image(0x16D0, 0x05B4, {{0, firmware}}, false), chip(0x16D0, 0x05B4, 0x0001), firmware},
      {"erased", erased, bare_chip, {0, 0}},
      {"another first byte", erased_but({0xC1, 0xD0, 0x16, 0xB4, 0x05}), bare_chip, {0, 0}},
      // The chip wrote what it read before the flaw.
      {"cut inside a record", cut, absent, {0x5A, 0x5A}},
      {"no last record", no_last, absent, {0x5A, 0x5A}},
      {"a record outside the loader's memory", outside, absent, {0x02}},
      {"a record of 1023 bytes", longest, sn_7, long_firmware},
      {"a record of 1024 bytes", too_long, absent, {0, 0}},
      {"a length with bit 10 set", bit_10, absent, {0, 0}},
      {"the data RAM, 0xE000 to 0xE1FF", data_ram, sn_7, firmware, {}, ram_bytes},
      {"one byte past the data RAM", past_data_ram, absent, firmware},
      {"0xC0, disconnect", configured(erased_but({0xC0, 0xCD, 0xAB, 0x34, 0x12, 0x42, 0x00}), 0x40), absent, {0, 0}},
      {"0xC2, disconnect: the firmware connects", configured(boot_image(0x16D0, 0x05B4, {{0, firmware}}), 0x40), sn_7,
       firmware},
      {"0xC2, disconnect, never released", configured(boot_image(0x16D0, 0x05B4, {{0, firmware}}, false), 0x40), absent,
       firmware},
      {"start=oem", boot_image(0x16D0, 0x05B4, {{0, firmware}}), makers, {0, 0}, Firmware::oem},
      {"start=instrument",
       erased,
       Seen{0x16D0, 0x05B4, 0x0100, true, u"SIM00001", 3, false},
       {0, 0},
       Firmware::instrument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = maker;
    s.start = c.start;
    BoardModel model(s, c.eeprom);
    EXPECT_EQ(model.present(), c.seen.has_value());
    EXPECT_TRUE(std::equal(c.memory.begin(), c.memory.end(), model.program_memory().begin()));
    EXPECT_TRUE(std::equal(c.ram.begin(), c.ram.end(), model.data_ram().begin())) << "the data RAM keeps its bytes";
    EXPECT_EQ(model.eeprom(), c.eeprom) << "booting reads the EEPROM, never writes it";
    if (!c.seen) {
      EXPECT_EQ(model.reply(model.connection(), vendor(0x40, 0xA0, 0xE600, 0, 1)), Reply::stall) << "no one answers";
      continue;
    }
    const Seen& seen = *c.seen;
    const Presentation& p = model.presentation();
    EXPECT_EQ(p.descriptor.idVendor, seen.vendor);
    EXPECT_EQ(p.descriptor.idProduct, seen.product);
    EXPECT_EQ(p.descriptor.bcdDevice, seen.bcd_device);
    EXPECT_EQ(p.descriptor.iManufacturer, seen.strings ? 1 : 0);
    EXPECT_EQ(p.descriptor.iProduct, seen.strings ? 2 : 0);
    EXPECT_EQ(p.descriptor.iSerialNumber, seen.serial.empty() ? 0 : 3);
    EXPECT_EQ(p.serial, seen.serial);
    EXPECT_EQ(p.alt_settings[1].size(), seen.endpoints);
    EXPECT_EQ(model.loaded_firmware_running(), seen.serves);
    // The 8051 runs a firmware, unless the chip is alone.
    EXPECT_EQ(model.cpucs(), seen.strings ? 0 : 1);
    EXPECT_TRUE(model.trace().empty());

    std::vector<uint8_t> block(4);
    EXPECT_EQ(model.control_transfer(0, vendor(0xC0, 0xD9, 0, 4, 4), block.data()), seen.serves ? 4 : -1);
    // Whatever it booted, the chip takes a RAM load, and the firmware loaded serves the EEPROM.
    uint8_t one = 1, zero = 0, image = 0x02;
    EXPECT_EQ(model.control_transfer(0, vendor(0x40, 0xA0, 0xE600, 0, 1), &one), 1);
    EXPECT_EQ(model.control_transfer(0, vendor(0x40, 0xA0, 0, 0, 1), &image), 1);
    EXPECT_EQ(model.control_transfer(0, vendor(0x40, 0xA0, 0xE600, 0, 1), &zero), 1);
    EXPECT_EQ(model.control_transfer(0, vendor(0xC0, 0xD9, 0, 4, 4), block.data()), 4);
  }
}

// A new board's EEPROM, byte for byte: the boot image of the maker's
// firmware, then the erased bytes.
TEST(MakerEeprom, TheMakersBootImageWithTheSerial) {
  const std::vector<uint8_t> image{0xC2, 0x1F, 0x15, 0x23, 0x00, 0x01, 0x00, 0x00,  // 151F:0023, device 0x0001
                                   0x00, 0x0E, 0x00, 0x00,                          // 14 bytes at 0x0000
                                   0x80, 0xFE, 0x04, 0x03, 0x09, 0x04, 0x08, 0x03,
                                   'A',  0,    'B',  0,    'C',  0,  // loop, language IDs, "ABC"
                                   0x80, 0x01, 0xE6, 0x00, 0x00};    // the last: release the 8051
  Settings s;
  s.serial = "ABC";
  std::vector<uint8_t> e = maker_eeprom(s);
  ASSERT_EQ(e.size(), 8192u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), e.begin()));
  EXPECT_EQ(std::count(e.begin() + static_cast<std::ptrdiff_t>(image.size()), e.end(), 0xFF), 8192 - 31);

  s.iserial = false;
  e = maker_eeprom(s);
  EXPECT_EQ(std::vector<uint8_t>(e.begin(), e.begin() + 23),
            (std::vector<uint8_t>{0xC2, 0x1F, 0x15, 0x23, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00,
                                  0x80, 0xFE, 0x04, 0x03, 0x09, 0x04, 0x80, 0x01, 0xE6, 0x00, 0x00}))
      << "no string without iserial";
  // The default serial keeps the image under the 67 bytes of the smallest image a run writes.
  e = maker_eeprom(Settings());
  EXPECT_EQ(e[40], 0x00);
  EXPECT_EQ(std::count(e.begin() + 41, e.end(), 0xFF), 8192 - 41);

  // The firmware's string holds what a firmware's string can: 32 characters.
  s = Settings();
  s.serial = std::string(126, 'Q');
  EXPECT_EQ(BoardModel(s, maker_eeprom(s)).presentation().serial, std::u16string(32, u'Q'));
}

TEST(Presentation, AfterRenumeration) {
  const std::vector<uint8_t> image = cat({{0x02, 0x00, 0x10}, descriptor("SN 42")});
  Settings s;
  s.endpoints = 2;
  {
    Board b(s);
    b.load(image);
    EXPECT_EQ(b.renumerate(), 0);
    const Presentation& p = b.model.presentation();
    EXPECT_EQ(p.descriptor.idVendor, 0x16D0);
    EXPECT_EQ(p.descriptor.idProduct, 0x05B4);
    EXPECT_EQ(p.alt_settings[1].size(), 3u);
    EXPECT_EQ(p.descriptor.iSerialNumber, 3);
    EXPECT_EQ(p.serial, u"SN 42");
    EXPECT_EQ(b.model.connection(), 1u);
    EXPECT_TRUE(firmware_answers(b)) << "the firmware that came back still serves the EEPROM";
  }
  {
    s.after_load = AfterLoad::oem;
    // Nothing of a firmware booted before stays in program memory.
    s.start = Firmware::oem;
    Board b(s);
    b.load({0x02, 0x00, 0x10});
    EXPECT_EQ(b.renumerate(), 0);
    const Presentation& p = b.model.presentation();
    EXPECT_EQ(p.descriptor.idVendor, 0x151F);
    EXPECT_EQ(p.descriptor.idProduct, 0x0023);
    EXPECT_EQ(p.alt_settings[1].size(), 2u);
    EXPECT_EQ(p.descriptor.iSerialNumber, 0) << "an image without a serial descriptor presents none";
    EXPECT_EQ(p.serial, u"");
  }
  {
    s.after_load = AfterLoad::gone;
    Board b(s);
    b.load(image);
    EXPECT_EQ(b.renumerate(), 0);
    EXPECT_FALSE(b.model.present());
    EXPECT_EQ(b.write_memory(0xE600, {1}), -1) << "nothing answers once the board has left";
  }
}

// Another board plugged in at the port as the loaded one takes the
// request: it boots from an EEPROM of its own and is all the model is.
TEST(Presentation, ReplacedByAnotherBoard) {
  const std::vector<uint8_t> image = cat({{0x02, 0x00, 0x10}, descriptor("SN 42")});
  for (Replacement by : {Replacement::finished, Replacement::maker}) {
    Settings s;
    s.replaced_by = by;
    s.replacement_serial = "OTHER";
    Board b(s);
    const BoardModel& model = b.model;
    b.load(image);
    EXPECT_EQ(b.renumerate(), 0);
    EXPECT_EQ(model.connection(), 1u);
    ASSERT_TRUE(model.present());
    const Presentation& p = model.presentation();
    Settings other;
    other.serial = "OTHER";
    const bool finished = by == Replacement::finished;
    EXPECT_EQ(p.descriptor.idVendor, finished ? 0x16D0 : 0x151F);
    EXPECT_EQ(p.serial, u"OTHER");
    EXPECT_EQ(model.eeprom(), finished ? finished_eeprom(other) : maker_eeprom(other));
    // Nothing of the loaded firmware: a finished board's own firmware
    // serves the EEPROM, the maker's serves nothing beyond the chip's.
    EXPECT_EQ(firmware_answers(b), finished);
    EXPECT_EQ(std::search(model.program_memory().begin(), model.program_memory().end(), image.begin(), image.end()),
              model.program_memory().end());
  }
}

TEST(Presentation, OffTheBusForBackAfterOnItsClock) {
  uint64_t now = 5000;
  Settings s;
  s.back_after = 200;
  BoardModel model(s, std::vector<uint8_t>(eeprom_size, 0xFF), [&] { return now; });
  uint8_t one = 1, zero = 0, image = 0x02;
  model.control_transfer(0, vendor(0x40, 0xA0, 0xE600, 0, 1), &one);
  model.control_transfer(0, vendor(0x40, 0xA0, 0, 0, 1), &image);
  model.control_transfer(0, vendor(0x40, 0xA0, 0xE600, 0, 1), &zero);
  EXPECT_EQ(model.control_transfer(0, vendor(0x40, 0xD3, 0, 0, 0), nullptr), 0);
  EXPECT_EQ(model.back_at(), 5200u);
  for (uint64_t t : {5000u, 5199u}) {
    now = t;
    EXPECT_FALSE(model.present()) << t;
    EXPECT_FALSE(model.connected(1)) << t;
  }
  now = 5200;
  EXPECT_TRUE(model.present());
  EXPECT_TRUE(model.connected(1));
  EXPECT_EQ(model.presentation().descriptor.idVendor, 0x16D0);
}

TEST(Presentation, IgnoredRequestsAreAcknowledgedAndChangeNothing) {
  Settings s;
  s.ignore_renumerate = 2;
  Board b(s);
  b.load({0x02, 0x00, 0x10});
  for (int ignored = 0; ignored < 2; ++ignored) {
    EXPECT_EQ(b.renumerate(), 0);
    EXPECT_EQ(b.model.connection(), 0u);
    EXPECT_EQ(b.model.presentation().descriptor.idVendor, 0x151F);
  }
  EXPECT_EQ(b.renumerate(), 0);
  EXPECT_EQ(b.model.connection(), 1u);
  EXPECT_EQ(b.model.presentation().descriptor.idVendor, 0x16D0);
}

TEST(Presentation, RequestsOnAnEarlierConnectionFail) {
  Board b;
  b.load({1, 2});
  unsigned before = b.model.connection();
  b.renumerate();
  EXPECT_FALSE(b.model.connected(before));
  EXPECT_TRUE(b.model.connected(b.model.connection()));
  uint8_t byte = 1;
  EXPECT_EQ(b.model.control_transfer(before, vendor(0x40, 0xA0, 0xE600, 0, 1), &byte), -1);
  EXPECT_EQ(b.model.cpucs(), 0);
  ASSERT_FALSE(b.model.trace().empty());
  EXPECT_EQ(b.model.trace().back().moved, -1) << "failed requests are traced too";
}

TEST(SerialDescriptor, FirstValidOneInProgramMemory) {
  struct Case {
    const char* name;
    std::vector<uint8_t> memory;
    bool found;
    std::u16string serial;
  };
  const std::vector<uint8_t> langid{0x04, 0x03, 0x09, 0x04};
  const Case cases[] = {
      {"empty memory", std::vector<uint8_t>(64, 0), false, u""},
      {"plain", cat({{0x00, 0x12}, descriptor("AB")}), true, u"AB"},
      {"language IDs skipped", cat({langid, descriptor("SER1")}), true, u"SER1"},
      {"first of two", cat({descriptor("ONE"), descriptor("TWO")}), true, u"ONE"},
      {"odd length", cat({{0x05, 0x03, 'A', 0x00, 'B'}, descriptor("OK")}), true, u"OK"},
      {"length 2", {0x02, 0x03, 0x02, 0x03}, false, u""},
      {"length 66", descriptor(std::string(32, 'Z')), true, std::u16string(32, u'Z')},
      {"length 68", descriptor(std::string(33, 'Z')), false, u""},
      // Any byte the command stamps is a character: tab, DEL, e acute.
      {"control character", cat({{0x06, 0x03, 'A', 0x00, 0x09, 0x00}, descriptor("OK")}), true, u"A\t"},
      {"DEL", {0x04, 0x03, 0x7F, 0x00}, true, u"\x7f"},
      {"e acute", cat({{0x04, 0x03, 0xE9, 0x00}, descriptor("OK")}), true, u"\xe9"},
      {"high byte set", {0x04, 0x03, 'A', 0x01}, false, u""},
      {"blank and tilde", descriptor(" ~"), true, u" ~"},
      // The placeholder's zero units after a short serial are not characters.
      {"zero-padded", {0x06, 0x03, 'A', 0x00, 0x00, 0x00}, false, u""},
      {"runs past the end", {0x00, 0x08, 0x03, 'A', 0x00, 'B', 0x00}, false, u""},
      {"ends at the end", {0x00, 0x06, 0x03, 'A', 0x00, 'B', 0x00}, true, u"AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string serial = u"unchanged";
    EXPECT_EQ(find_serial_descriptor(c.memory, serial), c.found);
    if (c.found) {
      EXPECT_EQ(serial, c.serial);
    }
  }
}

// The board presents exactly what the command stamped, whatever the bytes:
// each byte from 0x01 to 0xFF inside a stamped record, in an image whose
// other bytes are not descriptors.
TEST(SerialDescriptor, EveryStampableByte) {
  for (int b = 1; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    const std::string text = std::string("A") + static_cast<char>(b) + "Z";
    std::vector<uint8_t> record = descriptor(text);
    record.resize(66, 0);  // the slots after the text of a stamped record
    std::vector<uint8_t> memory = cat({std::vector<uint8_t>(40, 0x55), record, descriptor("Maker")});
    std::u16string serial;
    ASSERT_TRUE(find_serial_descriptor(memory, serial));
    EXPECT_EQ(serial, (std::u16string{u'A', static_cast<char16_t>(b), u'Z'}));
  }
}

// The descriptor starting on the length byte of another one: the search goes byte by byte.
TEST(SerialDescriptor, OverlappingCandidates) {
  std::u16string serial;
  // 04 04 03 ... : offset 0 has type 04, offset 1 is the descriptor.
  ASSERT_TRUE(find_serial_descriptor({0x04, 0x04, 0x03, 'Q', 0x00}, serial));
  EXPECT_EQ(serial, u"Q");
}

class LoadedBoard : public testing::Test {
 protected:
  void start(const Settings& s) {
    board = std::make_unique<Board>(s);
    board->load({0x02});
  }
  std::unique_ptr<Board> board;
};

TEST_F(LoadedBoard, EepromWritesAndReadsBack) {
  start(Settings());
  std::vector<uint8_t> block(32);
  for (int i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(board->write_eeprom(0x40, block), 32);
  std::vector<uint8_t> back(34);
  EXPECT_EQ(board->read_eeprom(0x3F, back), 34);
  EXPECT_EQ(back.front(), 0xFF);
  EXPECT_EQ(back[1], 1);
  EXPECT_EQ(back[32], 32);
  EXPECT_EQ(back.back(), 0xFF);
  // The address wraps at the EEPROM's size.
  EXPECT_EQ(board->write_eeprom(0x1FFF, {0xA1, 0xA2}), 2);
  EXPECT_EQ(board->model.eeprom()[0x1FFF], 0xA1);
  EXPECT_EQ(board->model.eeprom()[0], 0xA2);
  EXPECT_EQ(board->write_eeprom(0x2005, {0xB5}), 1);
  EXPECT_EQ(board->model.eeprom()[5], 0xB5);
  // Only wLength counts; wIndex is the host's copy of it.
  uint8_t two[2] = {0xC1, 0xC2};
  EXPECT_EQ(board->request(vendor(0x40, 0xD9, 0x100, 7, 2), two), 2);
  EXPECT_EQ(board->model.eeprom()[0x101], 0xC2);
  EXPECT_EQ(board->model.eeprom()[0x102], 0xFF);
}

// A setting that limits what the loaded firmware moves: one write to the
// EEPROM and one read of it, what each reports, what the EEPROM then holds
// and what the read brought back (the bytes it did not move untouched).
struct EepromLimit {
  const char* settings;
  uint16_t address;
  std::vector<uint8_t> written;
  int write_moves;
  std::vector<uint8_t> held;  // the EEPROM from `address` on
  std::vector<uint8_t> read;  // the buffer before the read
  int read_moves;
  std::vector<uint8_t> back;
};

TEST_F(LoadedBoard, SettingsLimitWhatATransferMoves) {
  const std::vector<uint8_t> eleven(20, 0x11), erased(12, 0xFF), zeros(12, 0x00);
  const EepromLimit cases[] = {
      // Clear of the maker's boot image at the EEPROM's start.
      {"eeprom_block=20", 0x100, std::vector<uint8_t>(32, 0x11), 20, cat({eleven, erased}), std::vector<uint8_t>(32, 0),
       20, cat({eleven, zeros})},
      // The stuck byte is stored as written and reads back inverted.
      {"stuck_at=0x21", 0x20, {0x0F, 0x0F, 0x0F}, 3, {0x0F, 0x0F, 0x0F}, {0, 0, 0}, 3, {0x0F, 0xF0, 0x0F}},
      // A stalled read succeeds and moves nothing.
      {"stall_read=1", 0, {1, 2}, 2, {1, 2}, {0x99, 0x99}, 0, {0x99, 0x99}},
  };
  for (const EepromLimit& c : cases) {
    SCOPED_TRACE(c.settings);
    start(settings_of(c.settings));
    EXPECT_EQ(board->write_eeprom(c.address, c.written), c.write_moves);
    const std::vector<uint8_t>& eeprom = board->model.eeprom();
    EXPECT_EQ(std::vector<uint8_t>(eeprom.begin() + c.address, eeprom.begin() + c.address + c.held.size()), c.held);
    std::vector<uint8_t> back = c.read;
    EXPECT_EQ(board->read_eeprom(c.address, back), c.read_moves);
    EXPECT_EQ(back, c.back);
  }
}

// ram_accept: how many bytes of each memory write the board takes, the
// one-byte CPUCS writes of hold and release included.
TEST_F(LoadedBoard, RamAcceptTakesOnlyTheFirstBytes) {
  struct Case {
    const char* settings;
    int taken;  // of a 1024-byte chunk at 0x400
    int held;   // of the hold that follows
    int cpucs;
  } cases[] = {
      {"", 1024, 1, 1},
      {"ram_accept=512", 512, 1, 1},
      {"ram_accept=0", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    start(settings_of(c.settings));
    EXPECT_EQ(board->write_memory(0x400, std::vector<uint8_t>(1024, 0x77)), c.taken);
    const std::vector<uint8_t>& memory = board->model.program_memory();
    const auto chunk = memory.begin() + 0x400;
    EXPECT_EQ(std::count(chunk, chunk + c.taken, 0x77), c.taken);
    EXPECT_EQ(std::count(chunk + c.taken, chunk + 1024, 0x00), 1024 - c.taken);
    EXPECT_EQ(board->hold(), c.held);
    EXPECT_EQ(board->model.cpucs(), c.cpucs);
    EXPECT_FALSE(board->model.loaded_firmware_running());
  }
}

TEST_F(LoadedBoard, FailAtStallsTheTransferCoveringTheAddress) {
  struct Case {
    uint16_t at;
    uint16_t address;
    bool fails;
  };
  const Case cases[] = {{0x40, 0x40, true}, {0x5F, 0x40, true}, {0x60, 0x40, false}, {0x3F, 0x40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.at << " block " << c.address);
    Settings s;
    s.fail_write_at = c.at;
    start(s);
    std::vector<uint8_t> block(32, 0x22);
    EXPECT_EQ(board->write_eeprom(c.address, block), c.fails ? -1 : 32);
    EXPECT_EQ(board->model.eeprom()[c.address], c.fails ? 0xFF : 0x22) << "a failed write writes nothing";
    std::vector<uint8_t> back(32);
    EXPECT_EQ(board->read_eeprom(c.address, back), 32) << "reads are not hit by a write fault";

    s = Settings();
    s.fail_read_at = c.at;
    start(s);
    EXPECT_EQ(board->write_eeprom(c.address, block), 32);
    EXPECT_EQ(board->read_eeprom(c.address, back), c.fails ? -1 : 32);
  }
}

TEST_F(LoadedBoard, HangAtLeavesTheReadCoveringTheAddressUnanswered) {
  Settings s;
  s.hang_read_at = 0x45;
  start(s);
  std::vector<uint8_t> block(32, 0x22);
  EXPECT_EQ(board->write_eeprom(0x40, block), 32) << "writes are not hit by a read fault";
  unsigned c = board->model.connection();
  EXPECT_EQ(board->model.reply(c, vendor(0xC0, 0xD9, 0x40, 32, 32)), Reply::silent);
  EXPECT_EQ(board->model.reply(c, vendor(0xC0, 0xD9, 0x20, 32, 32)), Reply::answer);
  std::vector<uint8_t> back(32, 0x99);
  EXPECT_EQ(board->read_eeprom(0x40, back), -1);
  EXPECT_EQ(back, std::vector<uint8_t>(32, 0x99)) << "an unanswered read moves nothing";
  EXPECT_EQ(board->model.trace().back().moved, -1);
  EXPECT_EQ(board->read_eeprom(0x60, back), 32);
}

TEST_F(LoadedBoard, UnplugAtLeavesTheBusDuringTheWriteCoveringTheAddress) {
  Settings s;
  s.unplug_write_at = 0x65;
  start(s);
  std::vector<uint8_t> block(32, 0x22);
  std::vector<uint8_t> back(32);
  EXPECT_EQ(board->read_eeprom(0x60, back), 32) << "reads are not hit";
  EXPECT_EQ(board->write_eeprom(0x40, block), 32);
  unsigned before = board->model.connection();
  EXPECT_EQ(board->write_eeprom(0x60, block), -1);
  EXPECT_FALSE(board->model.present());
  EXPECT_NE(board->model.connection(), before) << "the old connection is stale";
  EXPECT_EQ(board->model.eeprom()[0x60], 0xFF) << "the interrupted block is not written";
  EXPECT_EQ(board->model.eeprom()[0x40], 0x22) << "blocks before it stay written";
  EXPECT_EQ(board->model.trace().back().moved, -1);
}

// Counted over both directions, from 1: the third EEPROM request is the one
// the board leaves the bus in.
TEST_F(LoadedBoard, UnplugAtTheNthEepromRequestWhicheverItIs) {
  Settings s;
  s.unplug_at = 3;
  start(s);
  std::vector<uint8_t> block(32, 0x22);
  std::vector<uint8_t> back(32);
  EXPECT_EQ(board->write_eeprom(0x00, block), 32);
  EXPECT_EQ(board->read_eeprom(0x00, back), 32);
  EXPECT_EQ(board->model.eeprom_requests(), 2u);
  const uint8_t untouched = board->model.eeprom()[0x20];
  EXPECT_EQ(board->model.reply(board->model.connection(), vendor(0x40, 0xD9, 0x20, 32, 32)), Reply::silent);
  EXPECT_EQ(board->write_eeprom(0x20, block), -1);
  EXPECT_FALSE(board->model.present());
  EXPECT_EQ(board->model.eeprom()[0x20], untouched) << "the interrupted block is not written";
}

// An attachment over a real bus asks before the data stage; the transfer
// must then do what the reply said.
TEST(Requests, ReplyFromTheSetupStageMatchesTheTransfer) {
  Settings s;
  s.fail_write_at = 0x10;
  s.fail_read_at = 0x30;
  s.hang_read_at = 0x50;
  s.unplug_write_at = 0x70;
  struct Case {
    const char* what;
    bool loaded;
    usb::SetupPacket setup;
    Reply expected;
  };
  const Case cases[] = {
      {"memory write, maker's firmware", false, vendor(0x40, 0xA0, 0, 0, 4), Reply::answer},
      {"memory read", false, vendor(0xC0, 0xA0, 0, 0, 4), Reply::answer},
      {"EEPROM write before loading", false, vendor(0x40, 0xD9, 0x40, 4, 4), Reply::stall},
      {"standard request", true, vendor(0x80, 0x06, 0x0100, 0, 18), Reply::stall},
      {"class request", true, vendor(0x21, 0xD9, 0, 0, 4), Reply::stall},
      {"unknown vendor request", true, vendor(0x40, 0xD4, 0, 0, 0), Reply::stall},
      {"renumerate with data", true, vendor(0x40, 0xD3, 0, 0, 1), Reply::stall},
      {"renumerate as a read", true, vendor(0xC0, 0xD3, 0, 0, 0), Reply::stall},
      {"EEPROM write", true, vendor(0x40, 0xD9, 0x40, 4, 4), Reply::answer},
      {"EEPROM write over the fault", true, vendor(0x40, 0xD9, 0x0E, 4, 4), Reply::stall},
      {"EEPROM read over the write fault", true, vendor(0xC0, 0xD9, 0x0E, 4, 4), Reply::answer},
      {"EEPROM read over the read fault", true, vendor(0xC0, 0xD9, 0x2E, 4, 4), Reply::stall},
      {"EEPROM read over the hang", true, vendor(0xC0, 0xD9, 0x4E, 4, 4), Reply::silent},
      {"EEPROM write over the hang", true, vendor(0x40, 0xD9, 0x4E, 4, 4), Reply::answer},
      {"EEPROM write over the unplug", true, vendor(0x40, 0xD9, 0x6E, 4, 4), Reply::silent},
      {"EEPROM read over the unplug", true, vendor(0xC0, 0xD9, 0x6E, 4, 4), Reply::answer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b(s);
    if (c.loaded) b.load({0x12, 0x34});
    EXPECT_EQ(b.model.reply(b.model.connection(), c.setup), c.expected);
    EXPECT_EQ(b.model.reply(b.model.connection() + 1, c.setup), Reply::stall) << "a stale connection";
    std::vector<uint8_t> data(c.setup.wLength);
    int moved = b.request(c.setup, data.data());
    if (c.expected == Reply::answer)
      EXPECT_EQ(moved, c.setup.wLength);
    else
      EXPECT_EQ(moved, -1);
  }
}

TEST(Trace, EveryRequestWithWhatItMoved) {
  Board b;
  std::vector<TraceEntry> told;
  b.model.on_trace([&](const TraceEntry& e) { told.push_back(e); });
  b.hold();
  b.write_memory(0, {1, 2, 3});
  b.renumerate();  // not served yet
  b.release();
  std::vector<uint8_t> four(4);
  b.read_eeprom(0x20, four);
  const std::vector<TraceEntry>& t = b.model.trace();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].setup.bmRequestType, 0x40);
  EXPECT_EQ(t[0].setup.wValue, 0xE600);
  EXPECT_EQ(t[0].moved, 1);
  EXPECT_EQ(t[1].setup.wLength, 3);
  EXPECT_EQ(t[1].moved, 3);
  EXPECT_EQ(t[2].setup.bRequest, 0xD3);
  EXPECT_EQ(t[2].moved, -1);
  EXPECT_EQ(t[4].setup.bmRequestType, 0xC0);
  EXPECT_EQ(t[4].setup.wIndex, 4);
  EXPECT_EQ(t[4].moved, 4);
  ASSERT_EQ(told.size(), 5u);
  EXPECT_EQ(told[2].moved, -1);
}

// The bytes every attachment serves, as a host on the bus reads them.
TEST(Descriptors, AsTheyTravel) {
  Settings instrument;
  instrument.start = Firmware::instrument;
  const Presentation p = BoardModel(instrument, std::vector<uint8_t>(eeprom_size, 0xFF)).presentation();
  EXPECT_EQ(device_descriptor_bytes(p), (std::vector<uint8_t>{0x12, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x40, 0xD0,
                                                              0x16, 0xB4, 0x05, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01}));
  EXPECT_EQ(configuration_bytes(p),
            (std::vector<uint8_t>{9,    2,    48,   0, 1,    1,    0,    0x80, 50,  // the configuration, 48 bytes
                                  9,    4,    0,    0, 0,    0xFF, 0xFF, 0xFF, 0,   // interface 0, setting 0
                                  9,    4,    0,    1, 3,    0xFF, 0xFF, 0xFF, 0,   // setting 1, three endpoints
                                  7,    5,    0x02, 2, 0x00, 0x02, 0,    7,    5,    0x86, 2,
                                  0x00, 0x02, 0,    7, 5,    0x88, 2,    0x00, 0x02, 0}));
  Settings maker;
  maker.endpoints = 1;
  maker.iserial = false;
  const Presentation m = BoardModel(maker, maker_eeprom(maker)).presentation();
  EXPECT_EQ(device_descriptor_bytes(m), (std::vector<uint8_t>{0x12, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x40, 0x1F,
                                                              0x15, 0x23, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x01}));
  EXPECT_EQ(configuration_bytes(m),
            (std::vector<uint8_t>{9, 2, 34, 0, 1, 1, 0,    0x80, 50,   9, 4, 0, 0,    0, 0xFF, 0xFF, 0xFF,
                                  0, 9, 4,  0, 1, 1, 0xFF, 0xFF, 0xFF, 0, 7, 5, 0x01, 2, 0x00, 0x02, 0}));
  // The bare chip: no strings, its six bulk endpoints in setting 1.
  const Presentation c = BoardModel(Settings(), std::vector<uint8_t>(eeprom_size, 0xFF)).presentation();
  EXPECT_EQ(device_descriptor_bytes(c), (std::vector<uint8_t>{0x12, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x40, 0xB4,
                                                              0x04, 0x13, 0x86, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(configuration_bytes(c),
            (std::vector<uint8_t>{9, 2, 69,   0, 1,    1,    0,    0x80, 50,  // the configuration, 69 bytes
                                  9, 4, 0,    0, 0,    0xFF, 0xFF, 0xFF, 0,   // interface 0, setting 0
                                  9, 4, 0,    1, 6,    0xFF, 0xFF, 0xFF, 0,   // setting 1, six endpoints
                                  7, 5, 0x01, 2, 0x00, 0x02, 0,               // EP1 OUT
                                  7, 5, 0x81, 2, 0x00, 0x02, 0,               // EP1 IN
                                  7, 5, 0x02, 2, 0x00, 0x02, 0,               // EP2 OUT
                                  7, 5, 0x04, 2, 0x00, 0x02, 0,               // EP4 OUT
                                  7, 5, 0x86, 2, 0x00, 0x02, 0,               // EP6 IN
                                  7, 5, 0x88, 2, 0x00, 0x02, 0}));            // EP8 IN
}

}  // namespace
}  // namespace sim
