// The catalogue rows a loaded disk is filed as, shared by the cataloguing jobs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cataloguer/cataloguing/disk_loading.h"
#include "store/catalogue_record.h"

namespace dorv::cataloguer {

// A row per file and subdirectory (the description file itself left out), each
// with its description, then the free-space row.
std::vector<store::CatalogueRecord> RowsOf(const std::string& label, const LoadedDisk& disk, uint32_t free_bytes);

// Now, local time, ISO 8601 with the offset: "2026-03-07T14:05:09+01:00".
std::string LocalTimestamp();

}  // namespace dorv::cataloguer
