// VELLAMOR_BACKUP: the board's EEPROM as it was before the run, read whole
// once the board is connected again and kept in a new file before stage 6
// writes anything, so that what the board held can be put back.
#pragma once

#include <ctime>
#include <string>

#include "usbdevice/usbdevice.h"

struct BackupFolder {
  std::string shown;  // as the setting gives it, for messages
  int fd = -1;        // open for the whole run; -1: nothing is kept
};

// Opens the folder at the start, before any output. False with `error`, the
// setting's one line, when it is no folder the run may write in.
bool open_backup_folder(const std::string& path, BackupFolder& folder, std::string& error);

// The folder of the setting's value `path`, when it is set; where it cannot
// be used, the command ends with status 1 and the setting's line.
void open_backup_setting(const std::string& path, BackupFolder& folder);

// A name by which a technician finds the board: the serial it presented at
// the first connection, its port and the UTC time, with `.iic`, so that
// the file can be given as an EEPROM image ("SIM00001_1-4.2_20261225T223309Z.iic").
// Every character but letters, digits, '.', '+' and '-' becomes '_', and so
// does a first '.' or '-'; no serial is "noserial", no port "noport".
std::string backup_name(const std::u16string& serial, const std::string& port, const std::tm& utc);

// Reads all of the EEPROM and writes it, synced, to a new file in `folder`,
// named by backup_name (with "-2", "-3" ... before ".iic" when a file has
// the name already); answers the name. When the EEPROM cannot be read or
// the file written, ends the process with status 1 after one line on
// standard error: nothing has been written to the board then.
std::string keep_eeprom(USBDEVICE& board, const BackupFolder& folder, const std::u16string& serial,
                        const std::string& port);
