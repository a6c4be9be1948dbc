// Internal to the store: one open table under one handle, with its prepared
// statements and its walk. Never included outside store/.
//
// The walk: current_ is the statement positioned on the current row, unless the
// walk is parked, when the row lives on in the parked_ fields (its key, rowid and
// image) and the next move resumes just past it with a fresh statement.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/connection.h"
#include "store/keyed_table.h"
#include "store/record_layout.h"

namespace dorv::store::detail {

// The declared column that the name matches ignoring ASCII case, or a failure.
size_t ColumnNamed(const Connection& connection, const RecordLayout& layout, std::string_view column);

class TableCursor final : public Parkable {
 public:
  // The table must exist; its columns are checked against the declaration.
  TableCursor(std::shared_ptr<Connection> connection, std::string name, RecordLayout layout);
  ~TableCursor();
  TableCursor(const TableCursor&) = delete;
  TableCursor& operator=(const TableCursor&) = delete;

  const std::shared_ptr<Connection>& shared_connection() const { return connection_; }

  void CreateIndex(const std::string& index, const std::string& column, bool duplicates_allowed);
  void SelectIndex(const std::string& index);
  void SetFilter(RowFilter filter) { filter_ = std::move(filter); }

  void MoveFirst();
  void MoveNext();
  void SeekEqual(std::string_view key);
  bool EndOfTable() const { return !on_row_; }

  void Retrieve(std::span<char> record);
  void Insert(std::span<const char> record);
  void Delete();
  void DeleteEqual(std::string_view key);
  int32_t RowCount();

  // Leaves the statement with the current row captured: its key, rowid and image.
  void Park() override;
  // Walks on from just past (key, rowid) of the selected index, as after a park.
  void MoveAfter(Value key, int64_t rowid);

 private:
  static constexpr size_t kNoKey = static_cast<size_t>(-1);
  // kEqualRun: the rest of the current key's rows; when they end the walk goes on
  // into greater keys. kFinal: the end of the statement is the end of the walk.
  enum class Phase { kEqualRun, kFinal };

  struct IndexStatements {
    size_t key_column = kNoKey;
    Statement first, seek, resume_equal, resume_greater;
  };

  int KeyField() const { return static_cast<int>(selected_->key_column + 1); }
  std::string Select(const std::string& where, const std::string& order, const std::string& index = "") const;
  void CheckColumns() const;
  IndexStatements PrepareIndex(const std::string& index) const;
  void Start(sqlite3_stmt* statement, Phase phase);
  void Stop();
  void Resume();
  void PrepareRowidOrder();
  void Advance();
  void ReadRow(sqlite3_stmt* statement, std::span<char> record) const;
  void CheckLength(size_t length) const;
  // The key blank-padded or cut to the selected index's text column; what names
  // the operation in the failure when there is no such index.
  std::string TextKey(std::string_view key, const std::string& what) const;
  void RequireWritable() const;

  std::shared_ptr<Connection> connection_;
  std::string name_;
  RecordLayout layout_;
  size_t row_length_ = 0;
  std::string column_list_;

  Statement insert_, delete_, count_;
  IndexStatements rowid_order_;
  std::map<std::string, IndexStatements> indexes_;
  const IndexStatements* selected_ = nullptr;
  RowFilter filter_;

  sqlite3_stmt* current_ = nullptr;
  Phase phase_ = Phase::kFinal;
  bool on_row_ = false;
  bool parked_ = false;
  bool deleted_ = false;
  int64_t parked_rowid_ = 0;
  Value parked_key_;
  std::vector<char> parked_image_;
};

}  // namespace dorv::store::detail
