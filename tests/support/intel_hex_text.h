// Intel HEX text for the tests and the fuzz targets, written as objcopy
// writes it, so that what the reader is held to is what the tool chains
// hand a technician.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One record, ":" to its checksum, without a line end. The byte count is
// data's size; `count` other than -1 writes that count instead.
std::string hex_record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data, int count = -1);

// What `objcopy -I binary -O ihex --change-addresses AT` writes of `bytes`
// (not empty, AT plus their size at most 64 KiB): records of 16 bytes from
// AT, the start address record when AT is not 0, the end-of-file record,
// each line ended by CR LF.
std::string objcopy_ihex(const std::vector<uint8_t>& bytes, uint16_t at = 0);

// Runs binutils' objcopy with `args`; throws unless it ends with status 0.
void run_objcopy(const std::vector<std::string>& args);
