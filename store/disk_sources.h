// Where each disk of the catalogue was read from: the table DiskSources, one row
// per label, written after the label's rows by the program's own replacement.
// Triggers on CatTable2 delete a label's row on any insert or delete of its rows
// (and on a change of a row's label), whoever makes it, so that a source row
// always describes the rows the catalogue holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/source_facts.h"
#include "store/keyed_table.h"

namespace dorv::store {

struct DiskSource {
  std::string path;  // bytes as the host gives them
  int64_t device = 0, inode = 0;  // stat's, their bits kept
  int64_t size = 0;
  int64_t mtime_ns = 0;
  std::optional<int64_t> head;  // none for a folder or a device
  std::string catalogued;  // local time, ISO 8601
};

// The label's source row; nothing without one, or in a catalogue without the table.
std::optional<DiskSource> ReadDiskSource(KeyedTableStore& store, int16_t handle, std::string_view label);

// Every source row with its label (as the rows store it) and whether the label
// has rows, for a run that looks up many sources: one query in place of two per
// source. None in a catalogue without the table.
struct LabelledSource {
  std::string label;
  DiskSource source;
  bool has_rows = false;
};
std::vector<LabelledSource> ReadDiskSources(KeyedTableStore& store, int16_t handle);

// A source's row as the program writes it: the facts as read, and when.
DiskSource SourceRowOf(const platform::SourceFacts& facts, std::string catalogued);

// How a source now looked at stands to a label's source row: the same path; or,
// for a file that moved, the same device and inode, or the same size, mtime and
// head (both heads known). A device is never the same source as anything, since
// the media in it cannot be told apart.
enum class SourceMatch { kOther, kSamePath, kMoved };
SourceMatch MatchSource(const DiskSource& recorded, const platform::SourceFacts& now);
// The same source, and neither its size nor its mtime changed since it was read.
bool SourceUnchanged(const DiskSource& recorded, const platform::SourceFacts& now);

// Whether the catalogue holds any row filed under the label.
bool LabelHasRows(KeyedTableStore& store, int16_t handle, std::string_view label);
// A moved source's new path written into its row, nothing else changed; in a
// transaction of its own unless the caller has one open. Nothing without a row.
void UpdateDiskSourcePath(KeyedTableStore& store, int16_t handle, std::string_view label, std::string_view path);
// Makes the table and its triggers where they are missing or not as made here.
// Inside the caller's write transaction.
void KeepDiskSourcesSchema(KeyedTableStore& store, int16_t handle);

namespace detail {
class Connection;
// A label as the rows store it: 11 bytes, blank padded.
std::string LabelKey(std::string_view label);
void KeepDiskSourcesSchema(Connection& connection);
// Writes (or replaces) the label's row. Inside the caller's write transaction.
void WriteDiskSource(Connection& connection, std::string_view label, const DiskSource& source);
}  // namespace detail

}  // namespace dorv::store
