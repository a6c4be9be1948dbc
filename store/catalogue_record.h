// One row of the catalogue table CatTable2, and one of the older CatTable whose
// descriptions are 40 characters wide. The fields, their widths and their order are
// the tables' columns; a default record is all zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "store/fixed_text.h"
#include "store/record_layout.h"

namespace dorv::store {

// The columns of both tables by number, in declared order, as a RowView counts them.
struct CatalogueColumn {
  static constexpr size_t kDiskLabel = 0;
  static constexpr size_t kFileName = 1;
  static constexpr size_t kFileSize = 2;
  static constexpr size_t kFileDate = 3;
  static constexpr size_t kFileTime = 4;
  static constexpr size_t kFileDesc = 5;
  static constexpr size_t kFlag1 = 6;
  static constexpr size_t kFlag2 = 7;
};

// The two layouts differ only in the width of the description.
template <size_t DescriptionWidth>
struct CatalogueRow {
  static constexpr size_t kRowLength = 11 + 12 + 4 + 8 + 6 + DescriptionWidth + 1 + 2;
  static const RecordLayout& Layout();

  FixedText<11> CDISKLABEL;
  FixedText<12> CFILENAME;
  int32_t CFILESIZE = 0;
  FixedText<8> CFILEDATE;
  FixedText<6> CFILETIME;
  FixedText<DescriptionWidth> CFILEDESC;
  FixedText<1> CFLAG1;
  int16_t CFLAG2 = 0;

  void WriteRow(std::span<char> row) const;
  void ReadRow(std::span<const char> row);
  bool operator==(const CatalogueRow&) const = default;
};

using CatalogueRecord = CatalogueRow<200>;
using LegacyCatalogueRecord = CatalogueRow<40>;
static_assert(CatalogueRecord::kRowLength == 244 && LegacyCatalogueRecord::kRowLength == 84);

extern template struct CatalogueRow<200>;
extern template struct CatalogueRow<40>;

inline constexpr const char* kCatalogueTable = "CatTable2";
inline constexpr const char* kLegacyCatalogueTable = "CatTable";

}  // namespace dorv::store
