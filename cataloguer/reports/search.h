// The search (dorv text, dorv ., dorv /v:label) and the free-space report (dorv
// /free, dorv /f#####): one walk of the catalogue, the listed rows paged, and the
// closing lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cataloguer/run_context.h"
#include "console/wild_pattern.h"
#include "store/catalogue_record.h"

namespace dorv::cataloguer {

// Where the search text lies in a row's listing line: the label's column with a
// volume search; else the name's (13-24), else the description's (41 on); 0 when
// it is nowhere. A match never runs from one column into the next.
int HitColumn(std::string_view label, std::string_view name, std::string_view description,
              std::string_view search_text, bool volume_search);
// The same from where the text was found in the label (volume search) or the
// name, as the search looked it up: 0 for npos.
int KeyHitColumn(size_t key_match, bool volume_search);

// A number with a comma between every three digits, as wide as it needs.
std::string GroupedNumber(int64_t value);

// The search, or with FreeMode the report; returns with the cursor below the last
// line. Esc at a page prompt ends the program.
void SearchCatalogue(RunContext& context);

}  // namespace dorv::cataloguer
