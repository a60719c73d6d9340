// What a command that reaches a board is made of, once per process, for
// both vellamor and vellamor-board: the settings, the way to the board, the
// timer, the board and the backup folder, built in the order a run needs.
#pragma once

#include "run/board_access.h"
#include "run/environment.h"
#include "stages/eeprom_backup.h"
#include "timeutil/ustimer.h"
#include "usbdevice/usbdevice.h"

extern Environment environment;  // read by main, first of all
extern BoardAccess board_access;
extern USTIMER timer;
extern USBDEVICE board;
extern BackupFolder backup;
