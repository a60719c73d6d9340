// The station's files beside the configuration: the record read into the
// view, the images' digests, the folders the package makes, and what the
// unit's sandbox lets the runs write.
#pragma once

#include <string>
#include <vector>

#include "lineview/line_view.h"
#include "run/environment.h"

namespace station {

// Where a dry run keeps the EEPROMs of the simulated boards, in the
// station folder beside their state (the runs' default simulated board's
// folder there): apart from the real boards'.
inline const std::string dry_run_backups = std::string(default_sim_dir) + "/eeproms";

// The record's lines into `tally`, with the second look it asks for;
// false when it is no readable regular file.
bool read_record(const std::string& path, LineTally& tally);

// The SHA-256 of the image file as stage 3 reads it, lower-case; empty
// when it cannot be read or is larger than any image.
std::string file_sha256(const std::string& path);

// What makes a missing folder, after a colon: the package's
// systemd-tmpfiles line for the folders the example configuration names,
// else mkdir.
std::string missing_folder_hint(const std::string& folder);

// For the unit's configuration, where systemd knows the unit: each folder
// the runs would write that the unit's sandbox does not let them (the
// record's, the backup folder, and for a dry run the station folder), and
// the lock folder, which the unit cannot make. One line each.
std::vector<std::string> unit_faults(const std::string& record, const std::string& station_folder,
                                     const std::string& backup, bool dry_run);

}  // namespace station
