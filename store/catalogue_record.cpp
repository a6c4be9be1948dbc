#include "store/catalogue_record.h"

namespace dorv::store {
namespace {

RecordLayout LayoutWithDescription(size_t description_width) {
  return {
      {"CDISKLABEL", ColumnType::kText, 11},      {"CFILENAME", ColumnType::kText, 12},
      {"CFILESIZE", ColumnType::kInteger32, 4},   {"CFILEDATE", ColumnType::kText, 8},
      {"CFILETIME", ColumnType::kText, 6},        {"CFILEDESC", ColumnType::kText, description_width},
      {"CFLAG1", ColumnType::kText, 1},           {"CFLAG2", ColumnType::kInteger16, 2},
  };
}

template <typename Record>
void Write(const Record& r, std::span<char> row) {
  RowWriter(row) << r.CDISKLABEL << r.CFILENAME << r.CFILESIZE << r.CFILEDATE << r.CFILETIME << r.CFILEDESC
                 << r.CFLAG1 << r.CFLAG2;
}

template <typename Record>
void Read(Record& r, std::span<const char> row) {
  RowReader(row) >> r.CDISKLABEL >> r.CFILENAME >> r.CFILESIZE >> r.CFILEDATE >> r.CFILETIME >> r.CFILEDESC >>
      r.CFLAG1 >> r.CFLAG2;
}

}  // namespace

const RecordLayout& CatalogueRecord::Layout() {
  static const RecordLayout layout = LayoutWithDescription(200);
  return layout;
}

void CatalogueRecord::WriteRow(std::span<char> row) const { Write(*this, row); }
void CatalogueRecord::ReadRow(std::span<const char> row) { Read(*this, row); }

const RecordLayout& LegacyCatalogueRecord::Layout() {
  static const RecordLayout layout = LayoutWithDescription(40);
  return layout;
}

void LegacyCatalogueRecord::WriteRow(std::span<char> row) const { Write(*this, row); }
void LegacyCatalogueRecord::ReadRow(std::span<const char> row) { Read(*this, row); }

}  // namespace dorv::store
