// The unattended job (dorv /y): every disk the drive offers catalogued one after
// the other, without a key or a question. A disk keeps its own label unless it
// has none or the label is another disk's; then it is filed under a label made
// from its source's name. A source unchanged since it was catalogued is not
// read, one that cannot be read is passed over, and nothing is written to a disk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cataloguer/run_context.h"

namespace dorv::cataloguer {

// Returns through the program's end only: exit code 2 when a source was passed
// over, 0 otherwise.
[[noreturn]] void CatalogueShelf(RunContext& context);

// A label from a source's path: its last component without the extension (a
// folder keeps its whole name), folded as a folder's name becomes a label, blanks
// trimmed; "_" when nothing is left.
std::string NameLabel(std::string_view source_path, bool folder);

// The label a disk is filed under, blanks trimmed: the disk's own (given
// trimmed) when it has one that usable accepts, else NameLabel when usable
// accepts that, else NameLabel with its end replaced by "~N", N the lowest that
// usable accepts. Nothing when no number is left.
struct ChosenLabel {
  std::string label;
  bool from_name = false;
  bool operator==(const ChosenLabel&) const = default;
};
std::optional<ChosenLabel> ChooseLabel(std::string_view own_label, std::string_view source_path, bool folder,
                                       const std::function<bool(const std::string& label)>& usable);

// Row 25 while the run goes on: "Disk 123 of 5,000  41 disks a second  about 2
// minutes left  Esc stops", the rate and the time left once a second has passed.
std::string ProgressText(size_t disk, size_t count, size_t done, double seconds);

}  // namespace dorv::cataloguer
