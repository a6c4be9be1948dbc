// The 8.3 names a FAT file system gives the entries of a directory that have
// long names: a name that is a valid 8.3 name already keeps it in upper case, any
// other gets a BASIS~N.EXT alias. Host names are meant to be UTF-8 and are folded
// to code page 437 here; case is ASCII case, as everywhere else.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_entry.h"

namespace dorv::platform {

// The 11-byte form of a name that is already a valid 8.3 name, upper-cased: a
// base of 1-8 and an extension of 0-3 characters, one dot at most, nothing but
// ASCII letters, digits and the punctuation DOS allows. Nothing for any other.
std::optional<ShortName> ValidShortName(std::string_view name);

// The short names of one directory's entries, given their host names in bytewise
// order, each distinct from the others. A name that folds to a valid 8.3 name
// without a "_" standing in for a character keeps it, the first in that order
// winning when several differ only by case; every other name gets BASIS~N.EXT,
// with N the lowest number not taken by a kept name or an earlier alias, so two
// names that fold alike never share one. Nothing for a name when no number is
// left (a million aliases of one basis).
std::vector<std::optional<ShortName>> AssignShortNames(std::span<const std::string> host_names);

// A name as a DOS volume label: ASCII letters upper-cased, the characters DOS
// refuses in labels as "_", cut to 11 bytes.
std::string DosLabel(std::string_view name);
// A host name (meant to be UTF-8) as a label: folded to code page 437, "_" for
// what it lacks, then as DosLabel.
std::string HostNameLabel(std::string_view host_name);

}  // namespace dorv::platform
