// One row of the catalogue table CatTable2, and one of the older CatTable whose
// descriptions are 40 characters wide. The fields, their widths and their order are
// the tables' columns; a default record is all zero bytes.
#pragma once

#include <cstdint>
#include <span>

#include "store/fixed_text.h"
#include "store/record_layout.h"

namespace dorv::store {

struct CatalogueRecord {
  static constexpr size_t kRowLength = 244;
  static const RecordLayout& Layout();

  FixedText<11> CDISKLABEL;
  FixedText<12> CFILENAME;
  int32_t CFILESIZE = 0;
  FixedText<8> CFILEDATE;
  FixedText<6> CFILETIME;
  FixedText<200> CFILEDESC;
  FixedText<1> CFLAG1;
  int16_t CFLAG2 = 0;

  void WriteRow(std::span<char> row) const;
  void ReadRow(std::span<const char> row);
  bool operator==(const CatalogueRecord&) const = default;
};

struct LegacyCatalogueRecord {
  static constexpr size_t kRowLength = 84;
  static const RecordLayout& Layout();

  FixedText<11> CDISKLABEL;
  FixedText<12> CFILENAME;
  int32_t CFILESIZE = 0;
  FixedText<8> CFILEDATE;
  FixedText<6> CFILETIME;
  FixedText<40> CFILEDESC;
  FixedText<1> CFLAG1;
  int16_t CFLAG2 = 0;

  void WriteRow(std::span<char> row) const;
  void ReadRow(std::span<const char> row);
  bool operator==(const LegacyCatalogueRecord&) const = default;
};

inline constexpr const char* kCatalogueTable = "CatTable2";
inline constexpr const char* kLegacyCatalogueTable = "CatTable";

}  // namespace dorv::store
