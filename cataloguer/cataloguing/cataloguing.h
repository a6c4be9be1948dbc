// The cataloguing job (dorv, dorv b:, dorv /mul): a disk in the drive, its label
// confirmed or typed, its root directory and descriptions read, its rows in the
// catalogue replaced, and the disk's rows listed back; with /mul, disk after disk.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "cataloguer/run_context.h"

namespace dorv::cataloguer {

// Returns through the program's end only.
[[noreturn]] void CatalogueDisks(RunContext& context);

// The steps of one disk, each usable alone.

// Ends the program when the drive letter does not exist.
void CheckDrive(RunContext& context);
// Returns once a readable disk is in the drive; Esc ends, H shows the help page.
void WaitUntilReady(RunContext& context);
// The not-ready block and its key; returns after any key but Esc and H, with the
// header redrawn.
void ShowNotReady(RunContext& context);

// The label as confirmed or typed, trimmed and blank-padded to 11 (the disk's
// key in the catalogue); a changed label is written to the disk, but only to a
// disk whose catalogue can be written (a StoreFailure ends the run otherwise).
// labels_used holds the labels of the disks catalogued earlier in this run. A
// label of this run, or one whose rows in the catalogue came from another
// source, is asked about once more: the same label again replaces those rows.
std::string ConfirmLabel(RunContext& context, const std::set<std::string>& labels_used);

// before, then path, then after, in 80 columns: the path loses its left end
// ("...") where it must.
std::string FitPath(std::string_view before, std::string_view path, std::string_view after);
// The question for a label whose rows came from another source, its path (code
// page 437) or nothing when the catalogue does not say where.
std::string TakenMessage(std::string_view label, const std::optional<std::string>& path);

}  // namespace dorv::cataloguer
