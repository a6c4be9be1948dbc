/*
 * Describes a catalogue row's columns and moves its fields to and from row bytes. The layout, the
 * writer and the reader each spell out the column order, so a change to one must be made in all
 * three, and in CatalogueColumn and kRowLength.
 */
#include "store/catalogue_record.h"

namespace dorv::store {

template <size_t DescriptionWidth>
const RecordLayout& CatalogueRow<DescriptionWidth>::Layout() {
  static const RecordLayout layout = {
      {"CDISKLABEL", ColumnType::kText, 11},    {"CFILENAME", ColumnType::kText, 12},
      {"CFILESIZE", ColumnType::kInteger32, 4}, {"CFILEDATE", ColumnType::kText, 8},
      {"CFILETIME", ColumnType::kText, 6},      {"CFILEDESC", ColumnType::kText, DescriptionWidth},
      {"CFLAG1", ColumnType::kText, 1},         {"CFLAG2", ColumnType::kInteger16, 2},
  };
  return layout;
}

template <size_t DescriptionWidth>
void CatalogueRow<DescriptionWidth>::WriteRow(std::span<char> row) const {
  RowWriter(row) << CDISKLABEL << CFILENAME << CFILESIZE << CFILEDATE << CFILETIME << CFILEDESC << CFLAG1 << CFLAG2;
}

template <size_t DescriptionWidth>
void CatalogueRow<DescriptionWidth>::ReadRow(std::span<const char> row) {
  RowReader(row) >> CDISKLABEL >> CFILENAME >> CFILESIZE >> CFILEDATE >> CFILETIME >> CFILEDESC >> CFLAG1 >> CFLAG2;
}

// The header declares these two widths extern; another width needs a line in both places.
template struct CatalogueRow<200>;
template struct CatalogueRow<40>;

}  // namespace dorv::store
