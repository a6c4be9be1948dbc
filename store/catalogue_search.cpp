#include "store/catalogue_search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "console/strings.h"
#include "console/wild_pattern.h"
#include "platform/ascii.h"
#include "platform/signals.h"
#include "store/connection.h"
#include "store/keyed_table.h"
#include "store/search_image.h"
#include "store/store_access.h"
#include "store/table_cursor.h"
#include "store/transaction.h"

namespace dorv::store {

namespace {

using detail::Connection;
using detail::PackedRow;
using detail::Statement;
using Column = CatalogueColumn;

// Rows taken from the table itself (of changed disks, or every row of a volume
// search for a few disks) are held in memory; past this many the search walks the
// table instead, so that memory does not grow with the catalogue.
constexpr size_t kMaxHeldRows = 200000;
constexpr size_t kDescriptionWidth = 200;

// Labels looked up by view, without a copy per row.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using LabelSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// A row's place in the walk's order: the name, or for the report the size, then
// the rowid.
struct Place {
  // Every name the walk lists is 12 bytes: the image packs only such rows.
  std::array<char, 12> name_bytes{};
  size_t name_size = 0;
  int32_t size = 0;
  int64_t rowid = 0;
  std::string_view name() const { return {name_bytes.data(), name_size}; }
  void Set(const PackedRow& row) {
    name_size = std::min(row.name.size(), name_bytes.size());
    std::memcpy(name_bytes.data(), row.name.data(), name_size);
    size = row.size;
    rowid = row.rowid;
  }
};

// A first look at whether a label is among the changed disks: one bit per hash of
// a label, so that most rows of a chunk need no lookup in the set.
class LabelFilter {
 public:
  void Clear() { bits_.fill(0); }
  void Add(std::string_view label) { bits_[Bit(label) / 64] |= uint64_t{1} << (Bit(label) % 64); }
  bool MayHold(std::string_view label) const { return bits_[Bit(label) / 64] & (uint64_t{1} << (Bit(label) % 64)); }

 private:
  static constexpr size_t kBits = 65536;
  static size_t Bit(std::string_view label) {
    uint64_t hash = 0x9E3779B97F4A7C15u * (label.size() + 1);
    size_t i = 0;
    for (; i + 8 <= label.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, label.data() + i, 8);
      hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
    }
    for (; i < label.size(); ++i) hash = (hash ^ static_cast<unsigned char>(label[i])) * 0xC4CEB9FE1A85EC53u;
    return static_cast<size_t>(hash >> 48) % kBits;
  }
  std::array<uint64_t, kBits / 64> bits_{};
};

}  // namespace

class CatalogueSearch::Walk final : public detail::Parkable {
 public:
  Walk(KeyedTableStore& store, int16_t handle, SearchRequest request)
      : store_(store),
        handle_(handle),
        cursor_(detail::StoreAccess::Cursor(store, handle)),
        connection_(cursor_.shared_connection()),
        request_(std::move(request)),
        pattern_(request_.text) {
    for (std::string_view run : pattern_.LiteralRuns()) {
      const auto* t = reinterpret_cast<const unsigned char*>(run.data());
      for (size_t i = 0; i + 2 < run.size(); ++i) grams_.push_back(detail::GramKey(t[i], t[i + 1], t[i + 2]));
    }
    std::sort(grams_.begin(), grams_.end());
    grams_.erase(std::unique(grams_.begin(), grams_.end()), grams_.end());
    // Before the walk is added: a failure here leaves nothing to undo.
    if (request_.free_mode) {
      const int64_t cache_size = connection_->SingleInteger("PRAGMA cache_size");
      connection_->Execute("PRAGMA cache_size = " + std::to_string(kReportCachePages));
      cache_size_ = cache_size;
    }
    connection_->AddWalk(this);
  }

  ~Walk() {
    RestoreCacheSize();
    // Often run while a failure of the file unwinds, which ending the read may
    // hit again: the read is then rolled back, and the failure in flight reported.
    const bool own_read = began_;
    try {
      Park();
    } catch (...) {
      began_ = false;
      if (own_read && connection_->in_transaction()) {
        sqlite3_exec(connection_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
      }
    }
    connection_->RemoveWalk(this);
    // The walk's row filter calls into this search: it goes with it, unless the
    // handle has since been closed or holds another table.
    if (filter_set_) {
      try {
        if (&detail::StoreAccess::Cursor(store_, handle_) == &cursor_) cursor_.SetFilter(nullptr);
      } catch (...) {
      }
    }
  }

  bool UsesImage() const { return mode_ == Mode::kImage; }
  // A listed row's lookup, worked out from the row itself.
  void LookUp(const CatalogueRecord& row, DescriptionLookup& lookup) const {
    const std::string_view stored = row.CFILEDESC.view();
    lookup.length = console::RTrimmedLength(stored);
    lookup.match_starts = {};
    if (pattern_.size() > 0) {
      const std::string_view trimmed = stored.substr(0, lookup.length);
      for (size_t at = pattern_.Find(trimmed); at != std::string_view::npos;) {
        lookup.AddMatch(at);
        const size_t next = pattern_.Find(trimmed.substr(at + 1));
        at = next == std::string_view::npos ? next : at + 1 + next;
      }
    }
    lookup.key_match = pattern_.size() == 0 || request_.free_mode
                           ? std::string_view::npos
                           : pattern_.Find(request_.volume_search ? row.CDISKLABEL.view() : row.CFILENAME.view());
    lookup.line_end = console::HoldsLineEnd(stored.substr(0, lookup.length));
    for (std::string_view text : {row.CDISKLABEL.view(), row.CFILENAME.view(), row.CFILEDATE.view(), row.CFILETIME.view()}) {
      lookup.line_end = lookup.line_end || console::HoldsLineEnd(text);
    }
  }
  // The lookup of the row NextFromImage gave last.
  const DescriptionLookup& lookup() const { return lookup_; }
  const SearchRequest& request() const { return request_; }
  Connection& connection() { return *connection_; }

  int32_t RowCount() {
    if (count_at_end_) {
      count_at_end_ = false;
      return static_cast<int32_t>(std::min<int64_t>(table_rows_, INT32_MAX));
    }
    if (mode_ == Mode::kImage && parked_) {
      // The count taken with the rows still holds when nothing has changed since.
      BeginRead();
      bool unchanged = DataVersion() == data_version_;
      EndRead();
      if (unchanged) return static_cast<int32_t>(std::min<int64_t>(table_rows_, INT32_MAX));
    }
    return store_.RowCount(handle_);
  }

  enum class Step { kRow, kEnd, kWalk };

  // Without look_up, lookup() is left as it was: a listing that shows no
  // description has no use for it.
  bool Next(CatalogueRecord& row, bool look_up = true) {
    switch (NextFromImage(row, look_up)) {
      case Step::kRow:
        return true;
      case Step::kEnd:
        return false;
      case Step::kWalk:
        break;
    }
    if (!NextWalked(row)) return false;
    if (look_up) LookUp(row, lookup_);
    return true;
  }

  // The next row while the image serves; kWalk once the walk of the index must
  // take over, which only Next does.
  Step NextFromImage(CatalogueRecord& row, bool look_up) {
    const PackedRow* chosen = nullptr;
    Step step = NextPackedFromImage(chosen, look_up);
    if (step != Step::kRow) return step;
    if (request_.free_mode && !look_up) {
      // The report shows the label and the free bytes alone; a disk's line is
      // written faster than its whole row is copied.
      std::memcpy(row.CDISKLABEL.data(), chosen->label.data(), 11);
      row.CFILESIZE = chosen->size;
      row.CFLAG1.data()[0] = chosen->flag1;
    } else {
      detail::UnpackRow(*chosen, row);
    }
    return step;
  }

  // The report's next disk from the run in hand; false when the run is used up.
  bool TakeFree(FreeRow& row) {
    if (run_next_ == run_end_) return false;
    const char* p = run_next_;
    row.label = std::string_view(p + detail::kPackedLabelAt, 11);
    row.size = detail::PackedSize(p);
    run_last_ = p;
    run_next_ = p + detail::kPackedDescriptionAt + static_cast<unsigned char>(p[detail::kPackedKeptAt]);
    return true;
  }

  // The report's next disk by way of NextPackedFromImage; then the rows after it
  // in the chunk that it would take in turn are made a run for TakeFree. kWalk
  // as NextFromImage gives it.
  Step NextFree(FreeRow& row) {
    const PackedRow* chosen = nullptr;
    const Step step = NextPackedFromImage(chosen, false);
    if (step != Step::kRow) return step;
    row.label = chosen->label;
    row.size = chosen->size;
    StartRun();
    return step;
  }

  // The same as its packing, which holds until the next call.
  Step NextPackedFromImage(const PackedRow*& packed, bool look_up = true) {
    if (request_.free_mode && request_.volume_search) return Step::kEnd;
    EndRun();
    if (mode_ == Mode::kStart) {
      mode_ = Mode::kImage;
      Load();
    } else if (mode_ == Mode::kImage && parked_) {
      Resume();
    }
    if (mode_ == Mode::kFallback) return Step::kWalk;

    bool from_base = NextBaseCandidate();
    if (mode_ == Mode::kFallback) return Step::kWalk;
    bool from_held = held_next_ < held_rows_.size();
    if (!from_base && !from_held) {
      Park();  // no read is left open at the end
      count_at_end_ = true;
      return Step::kEnd;
    }
    if (from_base && from_held) from_base = Before(base_row_, held_rows_[held_next_]);
    const PackedRow& chosen = from_base ? base_row_ : held_rows_[held_next_];
    packed = &chosen;
    KeepPlace(chosen);
    if (look_up && (!from_base || !LookUpInChunk(chosen))) {
      detail::UnpackRow(chosen, unpacked_);
      LookUp(unpacked_, lookup_);
    }
    if (from_base) {
      has_base_row_ = false;
    } else {
      ++held_next_;
    }
    return Step::kRow;
  }

  // After a park, before the next row: true when nothing changed and the rows in
  // hand still hold. Else the search starts again after the given place (none:
  // from the start), and the rows taken ahead since then are not the catalogue's;
  // so too when the index is walked and rows_ahead were taken from the image.
  bool ResumeAfter(const Place* place, bool rows_ahead) {
    if (mode_ == Mode::kImage && parked_) {
      parked_ = false;
      BeginRead();
      if (DataVersion() == data_version_) return true;
    } else if (mode_ != Mode::kFallback || !rows_ahead) {
      return true;
    }
    has_place_ = place != nullptr;
    if (place) place_ = *place;
    mode_ = Mode::kImage;
    Load();
    return false;
  }

  void Park() override {
    count_at_end_ = false;
    if (mode_ != Mode::kImage || parked_) return;
    EndRun();
    KeepChunk();
    if (chunk_rows_query_) sqlite3_reset(chunk_rows_query_.get());
    if (chunk_walk_) sqlite3_reset(chunk_walk_);
    chunk_walk_ = nullptr;
    EndRead();
    parked_ = true;
  }

 private:
  enum class Mode { kStart, kImage, kFallback };

  // The image was built in the table's order; the held rows are sorted alike.
  bool Before(const PackedRow& a, const PackedRow& b) const {
    if (request_.free_mode) {
      if (a.size != b.size) return a.size < b.size;
    } else {
      int order = a.name.compare(b.name);
      if (order != 0) return order < 0;
    }
    return a.rowid < b.rowid;
  }

  bool AfterPlace(const PackedRow& row) const {
    if (!has_place_) return true;
    if (request_.free_mode) {
      if (row.size != place_.size) return row.size > place_.size;
    } else {
      int order = row.name.compare(place_.name());
      if (order != 0) return order > 0;
    }
    return row.rowid > place_.rowid;
  }

  // The chunk's next rows, whole and free, that NextBaseCandidate would take
  // one by one: none of a changed disk, none after the next held row. A row that
  // is not so ends the run and is left to it.
  void StartRun() {
    if (!request_.free_mode || mode_ != Mode::kImage || has_base_row_ || seeking_place_ || skip_base_ || by_postings_) {
      return;
    }
    const PackedRow* held = held_next_ < held_rows_.size() ? &held_rows_[held_next_] : nullptr;
    const char* const begin = chunk_.data() + chunk_offset_;
    const char* const end = chunk_.data() + chunk_.size();
    const char* p = begin;
    while (end - p >= static_cast<ptrdiff_t>(detail::kPackedDescriptionAt)) {
      const size_t length = detail::kPackedDescriptionAt + static_cast<unsigned char>(p[detail::kPackedKeptAt]);
      if (static_cast<unsigned char>(p[detail::kPackedKeptAt]) > kDescriptionWidth || static_cast<size_t>(end - p) < length ||
          p[detail::kPackedFlag1At] != 'F') {
        break;
      }
      if (!dirty_.empty() && dirty_filter_.MayHold(std::string_view(p + detail::kPackedLabelAt, 11))) break;
      if (held) {
        const int32_t size = detail::PackedSize(p);
        const int64_t rowid = detail::PackedRowid(p);
        if (size > held->size || (size == held->size && rowid > held->rowid)) break;
      }
      p += length;
    }
    if (p == begin) return;
    run_next_ = begin;
    run_end_ = p;
    run_last_ = nullptr;
  }

  // Before anything else reads the chunk or the place: the rows TakeFree gave
  // are taken as NextBaseCandidate would have taken them.
  void EndRun() {
    if (!run_end_) return;
    if (run_last_) {
      PackedRow last;
      detail::ParsePackedRow(std::string_view(run_last_, static_cast<size_t>(run_next_ - run_last_)), last);
      KeepPlace(last);
    }
    chunk_offset_ = static_cast<size_t>(run_next_ - chunk_.data());
    run_next_ = run_end_ = run_last_ = nullptr;
  }

  void KeepPlace(const PackedRow& row) {
    has_place_ = true;
    place_.Set(row);
  }

  bool Matches(const PackedRow& row) {
    if (request_.free_mode) return row.flag1 == 'F';
    if (request_.volume_search) return pattern_.FoundIn(row.label);
    return pattern_.FoundIn(row.name) || pattern_.FoundIn(row.description) || MatchesPadding(row);
  }

  // The same answer for a row of the chunk in hand, from the chunk's scan; keeps
  // where the text is in the name (the label) for the row's lookup.
  bool MatchesInChunk(const PackedRow& row) {
    key_match_ = std::string_view::npos;
    if (request_.free_mode) return row.flag1 == 'F';
    auto find_in = [this](std::string_view field) {
      const size_t begin = static_cast<size_t>(field.data() - chunk_.data());
      return scan_.Find(chunk_, begin, begin + field.size());
    };
    if (request_.volume_search) {
      key_match_ = find_in(row.label);
      return key_match_ != std::string_view::npos;
    }
    // The name and the kept description are the packing's last bytes.
    const size_t name = static_cast<size_t>(row.name.data() - chunk_.data());
    const size_t end = static_cast<size_t>(row.description.data() - chunk_.data()) + row.description.size();
    if (scan_.MayBeginIn(name, end)) {
      key_match_ = find_in(row.name);
      if (key_match_ != std::string_view::npos || find_in(row.description) != std::string_view::npos) return true;
    }
    return MatchesPadding(row);
  }

  // False for a packed row of the chunk at offset that MatchesInChunk cannot take.
  bool MayMatch(std::string_view row, size_t offset, size_t length) {
    if (request_.free_mode) return row[detail::kPackedFlag1At] == 'F';
    if (request_.volume_search) return scan_.MayBeginIn(offset + detail::kPackedLabelAt, offset + detail::kPackedNameAt);
    return scan_.MayBeginIn(offset + detail::kPackedNameAt, offset + length) || MayEndInPadding(row[detail::kPackedPadAt]);
  }

  // Whether a CR or LF lies in the chunk's bytes [begin, end), for rows in the
  // chunk's order: the chunk's own, found once, are passed as rows go by. Most
  // of them lie in a row's binary fields, or in no listed row at all.
  bool LineEndIn(size_t begin, size_t end) {
    if (!line_ends_found_) FindLineEnds();
    while (next_line_end_ < line_ends_.size() && line_ends_[next_line_end_] < begin) ++next_line_end_;
    return next_line_end_ < line_ends_.size() && line_ends_[next_line_end_] < end;
  }

  // The lookup of a row of the chunk in hand from the chunk's scan; false when
  // its padding is of a byte the trim keeps, which only the whole row tells.
  bool LookUpInChunk(const PackedRow& row) {
    const std::string_view kept = row.description;
    if (kept.size() < kDescriptionWidth && row.pad != ' ' && row.pad != '\0') return false;
    // The padding is trimmed with the blanks and zero bytes that end the kept bytes.
    lookup_.length = console::RTrimmedLength(kept);
    // The label, then the name; the date and the time a little after.
    auto at = [this](std::string_view field) { return static_cast<size_t>(field.data() - chunk_.data()); };
    lookup_.line_end = LineEndIn(at(row.label), at(row.name) + row.name.size()) ||
                       LineEndIn(at(row.date), at(row.time) + row.time.size()) ||
                       LineEndIn(at(kept), at(kept) + lookup_.length);
    lookup_.match_starts = {};
    if (pattern_.size() == 0 || request_.free_mode) {
      lookup_.key_match = std::string_view::npos;
    } else {
      lookup_.key_match = key_match_;
      const size_t begin = at(kept);
      scan_.ForEachMatch(chunk_, begin, begin + lookup_.length, [this](size_t match) { lookup_.AddMatch(match); });
    }
    return true;
  }

  // What is left is a match that reaches into the padding: it begins in the last
  // bytes kept or in the padding itself. Such a match ends in the padding, so the
  // pattern's last byte must fit it, which one compare tells for most rows.
  bool MatchesPadding(const PackedRow& row) { return MayEndInPadding(row.pad) && MatchesIntoPadding(row); }
  bool MayEndInPadding(char pad) const { return last_ == '?' || last_ == platform::AsciiUpper(pad); }

  bool MatchesIntoPadding(const PackedRow& row) {
    const size_t m = pattern_.size();
    if (m == 0) return false;
    const size_t kept = row.description.size();
    const size_t padding = std::min(m, kDescriptionWidth - kept);
    if (padding == 0) return false;
    const size_t tail = std::min(kept, m - 1);
    window_.assign(row.description.substr(kept - tail));
    window_.append(padding, row.pad);
    return pattern_.FoundIn(window_);
  }

  void BeginRead() {
    if (connection_->in_transaction()) return;
    connection_->Execute("BEGIN");
    began_ = true;
  }

  void EndRead() {
    if (!began_) return;
    began_ = false;
    connection_->Execute("COMMIT");
  }

  int64_t DataVersion() { return connection_->SingleInteger("PRAGMA data_version"); }

  // Takes everything afresh from the place on: what changed, the held rows and
  // where the image's walk starts.
  void Load() {
    parked_ = false;
    BeginRead();
    held_.clear();
    held_rows_.clear();
    held_next_ = 0;
    dirty_.clear();
    dirty_filter_.Clear();
    DropChunk();
    has_base_row_ = false;
    skip_base_ = false;
    next_chunk_ = 0;
    by_postings_ = false;
    candidates_.clear();
    next_candidate_ = 0;
    // Read once: the image's schema and its kept count are both checked against it.
    const int64_t schema_version = detail::SchemaVersion(*connection_);
    const std::optional<detail::SearchImageInfo> info = detail::ReadSearchImageInfo(*connection_, schema_version);
    if (!info) return FallBack();
    info_ = *info;
    checksum_ = detail::ImageChecksum(info_.build);

    Statement dirty = connection_->Prepare("SELECT Label FROM SearchDirty");
    while (connection_->Step(dirty.get()) == SQLITE_ROW) {
      // A label is 11 bytes; longer ones come from rows the walk must read.
      if (sqlite3_column_bytes(dirty.get(), 0) > 11) {
        sqlite3_reset(dirty.get());
        return FallBack();
      }
      dirty_.emplace(detail::ColumnBytes(dirty.get(), 0));
      dirty_filter_.Add(detail::ColumnBytes(dirty.get(), 0));
    }
    int64_t changed_rows = 0;
    if (!dirty_.empty()) {
      changed_rows = connection_->SingleInteger(
          "SELECT count(*) FROM CatTable2 WHERE CDISKLABEL IN (SELECT Label FROM SearchDirty)");
      if (changed_rows > static_cast<int64_t>(kMaxHeldRows)) return FallBack();
      // Only the rows that hold the text's longest literal run are read whole.
      const std::string_view run = LongestRun();
      std::string sql = "SELECT " + detail::LiveColumns() +
                        " FROM CatTable2 WHERE CDISKLABEL IN (SELECT Label FROM SearchDirty)";
      const bool by_run = !run.empty() && !request_.free_mode;
      if (request_.free_mode) {
        sql += " AND CAST(CFLAG1 AS BLOB) = x'46'";
      } else if (by_run) {
        sql += request_.volume_search ? " AND SearchHoldsFolded(CDISKLABEL, ?1)"
                                      : " AND (SearchHoldsFolded(CFILENAME, ?1) OR SearchHoldsFolded(CFILEDESC, ?1))";
      }
      Statement rows = connection_->Prepare(sql);
      if (by_run) sqlite3_bind_blob(rows.get(), 1, run.data(), static_cast<int>(run.size()), SQLITE_STATIC);
      int64_t read = 0;
      if (!HoldRows(rows.get(), read)) return FallBack();
    }
    // Folded disks stand in for the chunks' rows of their labels, as changed ones
    // do, unless they changed again since.
    const bool any_changed = !dirty_.empty();
    int64_t folded_rows = 0, base_changed = 0;
    if (info_.folded_disks > 0 || info_.folded_parts > 0) {
      const FoldedStep step = HoldFolded(changed_rows, folded_rows, base_changed);
      if (step == FoldedStep::kDamaged) return Damaged();
      if (step == FoldedStep::kTooMany) return FallBack();
    }
    // The folded disks carry their rows in the chunks; only the other changed
    // labels are looked up among all the disks.
    if (any_changed) {
      Statement disks = connection_->Prepare(
          "SELECT Disk, Checksum, Label, Rows FROM SearchDisks WHERE Label IN "
          "(SELECT Label FROM SearchDirty EXCEPT SELECT Label FROM SearchFoldedDisks)");
      while (connection_->Step(disks.get()) == SQLITE_ROW) {
        if (!checksum_.Holds(disks.get(), detail::ImagePiece::kDisk, sqlite3_column_int64(disks.get(), 0))) {
          sqlite3_reset(disks.get());
          return Damaged();
        }
        base_changed += sqlite3_column_int64(disks.get(), 3);
      }
    }
    // A change the triggers did not see (they were disabled for a while, say) shows
    // in the count: then the image is out of date.
    const std::optional<int64_t> kept = detail::KeptRowCount(*connection_, schema_version);
    if (!kept) return FallBack();  // the schema changed since: until the next write
    table_rows_ = *kept;
    if (table_rows_ != info_.base_rows - base_changed + changed_rows + folded_rows) return Damaged();
    if (!SelectChunks()) return Damaged();

    if (request_.volume_search && !HoldVolumes()) return;
    // Parsed once: the rows point into held_, whose strings stay put from here on.
    held_rows_.resize(held_.size());
    for (size_t i = 0; i < held_.size(); ++i) detail::ParsePackedRow(held_[i], held_rows_[i]);
    std::sort(held_rows_.begin(), held_rows_.end(),
              [this](const PackedRow& a, const PackedRow& b) { return Before(a, b); });
    seeking_place_ = has_place_;
    if (!skip_base_ && has_place_) {
      next_chunk_ = StartChunk();
      if (next_chunk_ < 0) return Damaged();
    }
    data_version_ = DataVersion();
  }

  // Holds the statement's rows that the search lists after the place; false when
  // one is not as declared or there are too many.
  bool HoldRows(sqlite3_stmt* statement, int64_t& rows) {
    std::string packed;
    PackedRow row;
    while (connection_->Step(statement) == SQLITE_ROW) {
      packed.clear();
      if (!detail::PackLiveRow(statement, packed) || ++rows > static_cast<int64_t>(kMaxHeldRows)) {
        sqlite3_reset(statement);
        return false;
      }
      detail::ParsePackedRow(packed, row);
      if (Matches(row) && AfterPlace(row)) held_.push_back(packed);
    }
    return true;
  }

  enum class FoldedStep { kHeld, kDamaged, kTooMany };

  // Holds the folded disks' rows the search lists after the place, those of disks
  // changed since left to the table; their labels join the changed ones, whose
  // chunk rows are passed over. folded_rows counts the rows taken, base_rows
  // adds the chunks' rows of every folded label.
  FoldedStep HoldFolded(int64_t held_rows, int64_t& folded_rows, int64_t& base_rows) {
    const LabelSet changed = dirty_;
    Statement disks =
        connection_->Prepare("SELECT Disk, Checksum, Label, Rows, BaseRows FROM SearchFoldedDisks ORDER BY Disk");
    int64_t disk = 0;
    folded_rows = 0;
    bool label_listed = false;  // for a volume search, a folded label that holds the text
    while (connection_->Step(disks.get()) == SQLITE_ROW) {
      if (!checksum_.Holds(disks.get(), detail::ImagePiece::kFoldedDisk, disk++) ||
          sqlite3_column_bytes(disks.get(), 2) > 11) {
        sqlite3_reset(disks.get());
        return FoldedStep::kDamaged;
      }
      base_rows += sqlite3_column_int64(disks.get(), 4);
      const std::string_view label = detail::ColumnBytes(disks.get(), 2);
      if (changed.find(label) != changed.end()) continue;
      folded_rows += sqlite3_column_int64(disks.get(), 3);
      label_listed = label_listed || pattern_.FoundIn(label);
      dirty_.emplace(label);
      dirty_filter_.Add(label);
    }
    if (disk != info_.folded_disks) return FoldedStep::kDamaged;
    if (folded_rows + held_rows > static_cast<int64_t>(kMaxHeldRows)) return FoldedStep::kTooMany;
    if (request_.volume_search && !request_.free_mode && !label_listed) return FoldedStep::kHeld;
    // A text of three letters in a row reads only the parts its lists name; any
    // other reads them all, and counts their rows.
    const bool all_parts = !ByPostings();
    std::vector<uint32_t> parts;
    if (!all_parts && !detail::PostingCandidates(*connection_, checksum_, detail::ImagePiece::kFoldedPosting, grams_,
                                                 info_.folded_parts, parts)) {
      return FoldedStep::kDamaged;
    }
    Statement read = connection_->Prepare(all_parts ? "SELECT Part, Checksum, Rows FROM SearchFolded ORDER BY Part"
                                                    : "SELECT Part, Checksum, Rows FROM SearchFolded WHERE Part = ?1");
    int64_t part = 0, rows_read = 0;
    size_t next_part = 0;
    PackedRow row;
    while (true) {
      if (!all_parts) {
        if (next_part == parts.size()) break;
        part = parts[next_part++];
        sqlite3_reset(read.get());
        sqlite3_bind_int64(read.get(), 1, part);
      }
      if (connection_->Step(read.get()) != SQLITE_ROW) {
        if (!all_parts) return FoldedStep::kDamaged;  // a part the lists name is missing
        break;
      }
      if (!checksum_.Holds(read.get(), detail::ImagePiece::kFolded, part)) {
        sqlite3_reset(read.get());
        return FoldedStep::kDamaged;
      }
      ++part;
      std::string_view rows = detail::ColumnBytes(read.get(), 2);
      while (!rows.empty()) {
        if (!detail::ParsePackedRow(rows, row)) {
          sqlite3_reset(read.get());
          return FoldedStep::kDamaged;
        }
        rows.remove_prefix(row.bytes.size());
        if (changed.find(row.label) != changed.end()) continue;
        ++rows_read;
        if (Matches(row) && AfterPlace(row)) held_.emplace_back(row.bytes);
      }
    }
    if (all_parts && (part != info_.folded_parts || rows_read != folded_rows)) return FoldedStep::kDamaged;
    return FoldedStep::kHeld;
  }

  std::string_view LongestRun() const {
    std::string_view longest;
    for (std::string_view run : pattern_.LiteralRuns()) {
      if (run.size() > longest.size()) longest = run;
    }
    return longest;
  }

  // Whether the text's letter triples choose the chunks to read.
  bool ByPostings() const { return !request_.free_mode && !request_.volume_search && !grams_.empty(); }

  // The chunks the posting lists name, when they rule out enough to pay for a
  // lookup per chunk; else every chunk is read in order. False when a list is
  // not the image's own.
  bool SelectChunks() {
    by_postings_ = false;
    if (skip_base_ || !ByPostings()) return true;
    if (!detail::PostingCandidates(*connection_, checksum_, detail::ImagePiece::kPosting, grams_, info_.chunks,
                                   candidates_)) {
      return false;
    }
    by_postings_ = candidates_.size() * 8 < static_cast<size_t>(info_.chunks) * 7;
    next_candidate_ = 0;
    return true;
  }

  // A volume search of a few disks takes their rows from the table by label and
  // reads nothing of the image's chunks; it reads every disk's row of the image in
  // turn. False once it has fallen back to the walk.
  bool HoldVolumes() {
    std::vector<std::string> labels;
    int64_t rows = static_cast<int64_t>(held_.size());
    // A text of three letters in a row reads only the disks its lists name.
    const bool all_disks = grams_.empty();
    std::vector<uint32_t> named;
    if (!all_disks &&
        !detail::PostingCandidates(*connection_, checksum_, detail::ImagePiece::kLabelPosting, grams_, info_.disks,
                                   named)) {
      Damaged();
      return false;
    }
    Statement disks = connection_->Prepare(all_disks
                                               ? "SELECT Disk, Checksum, Label, Rows FROM SearchDisks ORDER BY Disk"
                                               : "SELECT Disk, Checksum, Label, Rows FROM SearchDisks WHERE Disk = ?1");
    int64_t disk = 0;
    size_t next_named = 0;
    while (true) {
      if (!all_disks) {
        if (next_named == named.size()) break;
        disk = named[next_named++];
        sqlite3_reset(disks.get());
        sqlite3_bind_int64(disks.get(), 1, disk);
      }
      if (connection_->Step(disks.get()) != SQLITE_ROW) {
        if (all_disks) break;
        Damaged();  // a disk the lists name is missing
        return false;
      }
      if (!checksum_.Holds(disks.get(), detail::ImagePiece::kDisk, disk++)) {
        sqlite3_reset(disks.get());
        Damaged();
        return false;
      }
      std::string label(detail::ColumnBytes(disks.get(), 2));
      if (dirty_.find(label) != dirty_.end() || !pattern_.FoundIn(label)) continue;
      rows += sqlite3_column_int64(disks.get(), 3);
      if (rows > static_cast<int64_t>(kMaxHeldRows)) return true;  // the chunks are read instead
      labels.push_back(std::move(label));
    }
    if (all_disks && disk != info_.disks) {
      Damaged();
      return false;
    }
    // A label that is on no disk reads no rows: nothing to prepare.
    Statement of_disk;
    if (!labels.empty()) {
      of_disk = connection_->Prepare("SELECT " + detail::LiveColumns() + " FROM CatTable2 WHERE CDISKLABEL = ?1");
    }
    int64_t held_rows = 0;
    for (const std::string& label : labels) {
      sqlite3_bind_blob(of_disk.get(), 1, label.data(), static_cast<int>(label.size()), SQLITE_STATIC);
      bool held = HoldRows(of_disk.get(), held_rows);
      sqlite3_reset(of_disk.get());
      if (!held) {
        FallBack();
        return false;
      }
    }
    skip_base_ = true;
    return true;
  }

  // The last chunk that begins at or before the place; -1 when the row that says
  // so is not the image's own.
  int64_t StartChunk() {
    Statement query = connection_->Prepare(
        request_.free_mode ? "SELECT Chunk, Checksum, FirstSize, FirstRowid, Rows FROM SearchFree WHERE FirstSize < ?1 "
                             "OR (FirstSize = ?1 AND FirstRowid <= ?2) ORDER BY Chunk DESC LIMIT 1"
                           : "SELECT Chunk, Checksum, FirstName, FirstRowid FROM SearchChunkKeys WHERE FirstName < ?1 "
                             "OR (FirstName = ?1 AND FirstRowid <= ?2) ORDER BY Chunk DESC LIMIT 1");
    if (request_.free_mode) {
      sqlite3_bind_int64(query.get(), 1, place_.size);
    } else {
      sqlite3_bind_blob(query.get(), 1, place_.name_bytes.data(), static_cast<int>(place_.name_size), SQLITE_STATIC);
    }
    sqlite3_bind_int64(query.get(), 2, place_.rowid);
    // None begins before the place: the image's first chunk does not either.
    if (connection_->Step(query.get()) != SQLITE_ROW) return 0;
    const int64_t chunk = sqlite3_column_int64(query.get(), 0);
    const auto kind = request_.free_mode ? detail::ImagePiece::kFree : detail::ImagePiece::kChunkKey;
    return checksum_.Holds(query.get(), kind, chunk) ? chunk : -1;
  }

  void Resume() {
    parked_ = false;
    BeginRead();
    // Unchanged since the park: the rows in hand are still the catalogue's.
    if (DataVersion() == data_version_) return;
    Load();
  }

  sqlite3_stmt* Prepared(Statement& statement, const char* sql) {
    if (!statement) statement = connection_->Prepare(sql);
    return statement.get();
  }

  // Reads the next chunk that may hold a listed row; false after the last. The
  // chunks come in turn, each vouched for as it is read: one that fails or is
  // missing sends the search to the walk.
  bool NextChunk() {
    using detail::ImagePiece;
    if (by_postings_) {
      while (next_candidate_ < candidates_.size() && candidates_[next_candidate_] < next_chunk_) ++next_candidate_;
      if (next_candidate_ == candidates_.size()) return false;
      const int64_t chunk = candidates_[next_candidate_++];
      next_chunk_ = chunk + 1;
      sqlite3_stmt* rows =
          Prepared(chunk_rows_query_, "SELECT Chunk, Checksum, Rows FROM SearchChunks WHERE Chunk = ?1");
      sqlite3_reset(rows);
      sqlite3_bind_int64(rows, 1, chunk);
      if (connection_->Step(rows) != SQLITE_ROW || !checksum_.Holds(rows, ImagePiece::kChunk, chunk)) {
        Damaged();
        return false;
      }
      return TakeChunk(rows);
    }
    if (!chunk_walk_) {
      chunk_walk_ =
          request_.free_mode
              ? Prepared(free_walk_, "SELECT Chunk, Checksum, FirstSize, FirstRowid, Rows FROM SearchFree WHERE Chunk "
                                     ">= ?1 ORDER BY Chunk")
              : Prepared(chunk_walk_all_,
                         "SELECT Chunk, Checksum, Rows FROM SearchChunks WHERE Chunk >= ?1 ORDER BY Chunk");
      sqlite3_bind_int64(chunk_walk_, 1, next_chunk_);
    }
    const ImagePiece kind = request_.free_mode ? ImagePiece::kFree : ImagePiece::kChunk;
    if (connection_->Step(chunk_walk_) == SQLITE_ROW) {
      const int64_t chunk = next_chunk_;
      if (!checksum_.Holds(chunk_walk_, kind, chunk)) {
        Damaged();
        return false;
      }
      next_chunk_ = chunk + 1;
      return TakeChunk(chunk_walk_);
    }
    sqlite3_reset(chunk_walk_);
    chunk_walk_ = nullptr;
    if (next_chunk_ != (request_.free_mode ? info_.free_chunks : info_.chunks)) Damaged();  // the last ones missing
    return false;
  }

  // The chunk, its statement's last column, is read where SQLite holds it, until
  // the statement moves on.
  bool TakeChunk(sqlite3_stmt* statement) {
    chunk_ = detail::ColumnBytes(statement, sqlite3_column_count(statement) - 1);
    chunk_offset_ = 0;
    line_ends_found_ = false;
    if (!request_.free_mode) scan_.Scan(pattern_, chunk_);
    return true;
  }

  // Before its statement is reset: a copy of the chunk, with the row in hand
  // pointing into it.
  void KeepChunk() {
    if (chunk_.data() == chunk_copy_.data()) return;
    const char* old_base = chunk_.data();
    chunk_copy_.assign(chunk_);
    const char* new_base = chunk_copy_.data();
    auto moved = [&](std::string_view& view) {
      if (view.data() >= old_base && view.data() < old_base + chunk_.size()) {
        view = std::string_view(new_base + (view.data() - old_base), view.size());
      }
    };
    if (has_base_row_) {
      for (std::string_view* view : {&base_row_.label, &base_row_.name, &base_row_.date, &base_row_.time,
                                     &base_row_.description, &base_row_.bytes}) {
        moved(*view);
      }
    }
    chunk_ = chunk_copy_;
  }

  void DropChunk() {
    chunk_copy_.clear();
    chunk_ = chunk_copy_;
    chunk_offset_ = 0;
    line_ends_.clear();
    next_line_end_ = 0;
    line_ends_found_ = false;
  }

  // Once a chunk lists a row: most chunks of a narrow search list none.
  void FindLineEnds() {
    line_ends_found_ = true;
    line_ends_.clear();
    next_line_end_ = 0;
    const char* begin = chunk_.data();
    const char* end = begin + chunk_.size();
    for (char line_end : {'\n', '\r'}) {
      for (const char* p = begin; p < end;) {
        const void* found = std::memchr(p, line_end, static_cast<size_t>(end - p));
        if (!found) break;
        p = static_cast<const char*>(found);
        line_ends_.push_back(static_cast<uint32_t>(p - begin));
        ++p;
      }
    }
    std::sort(line_ends_.begin(), line_ends_.end());
  }

  // Finds the image's next listed row, if it has not one in hand. A damaged
  // chunk sends the search to the walk.
  bool NextBaseCandidate() {
    if (skip_base_) return false;
    while (!has_base_row_) {
      if (chunk_offset_ >= chunk_.size()) {
        DropChunk();
        if (!NextChunk()) return false;
        continue;
      }
      std::string_view rest = chunk_.substr(chunk_offset_);
      const size_t length = detail::PackedRowLength(rest);
      if (length == 0) {
        FallBack();
        return false;
      }
      // Most rows of a search hold no place where its text may begin: they are
      // passed over by their length alone.
      if (!seeking_place_ && !MayMatch(rest, chunk_offset_, length)) {
        chunk_offset_ += length;
        continue;
      }
      detail::ParsePackedRow(rest, base_row_);
      chunk_offset_ += length;
      // The image holds its rows in the walk's order: once past the place, the
      // rest are too.
      if (seeking_place_) {
        if (!AfterPlace(base_row_)) continue;
        seeking_place_ = false;
      }
      if (!MatchesInChunk(base_row_)) continue;
      if (!dirty_.empty() && dirty_filter_.MayHold(base_row_.label) && dirty_.find(base_row_.label) != dirty_.end()) {
        continue;
      }
      has_base_row_ = true;
    }
    return true;
  }

  // Walks the index from the place on, as a search did before there were images.
  // The walk reaches the table's pages out of order: it keeps the usual cache.
  void RestoreCacheSize() noexcept {
    if (!cache_size_) return;
    const std::string sql = "PRAGMA cache_size = " + std::to_string(*cache_size_);
    sqlite3_exec(connection_->db(), sql.c_str(), nullptr, nullptr, nullptr);
    cache_size_.reset();
  }

  void FallBack() {
    RestoreCacheSize();
    if (chunk_rows_query_) sqlite3_reset(chunk_rows_query_.get());
    if (chunk_walk_) sqlite3_reset(chunk_walk_);
    chunk_walk_ = nullptr;
    EndRead();
    held_.clear();
    held_rows_.clear();
    DropChunk();
    mode_ = Mode::kFallback;
    store_.SelectIndex(handle_, request_.free_mode ? "DSize" : "FileName");
    filter_set_ = true;
    bool volume_search = request_.volume_search;
    if (request_.free_mode) {
      store_.SetFilter(handle_, [](const RowView& row) { return row.Text(Column::kFlag1) == "F"; });
    } else {
      store_.SetFilter(handle_, [this, volume_search](const RowView& row) {
        if (volume_search) return pattern_.FoundIn(row.Text(Column::kDiskLabel));
        return pattern_.FoundIn(row.Text(Column::kFileName)) || pattern_.FoundIn(row.Text(Column::kFileDesc));
      });
    }
    walk_started_ = false;
  }

  // The image told a lie: this search walks, and the image is given up so that
  // the next write makes it anew.
  void Damaged() {
    FallBack();
    detail::DisownSearchImage(*connection_);
  }

  bool NextWalked(CatalogueRecord& row) {
    if (!walk_started_) {
      walk_started_ = true;
      if (!has_place_) {
        store_.MoveFirst(handle_);
      } else {
        cursor_.MoveAfter(request_.free_mode ? connection_->IntegerValue(place_.size)
                                             : connection_->BlobValue(place_.name()),
                          place_.rowid);
      }
    } else {
      store_.MoveNext(handle_);
    }
    if (store_.EndOfTable(handle_)) return false;
    store_.Retrieve(handle_, row);
    return true;
  }

  KeyedTableStore& store_;
  int16_t handle_;
  detail::TableCursor& cursor_;
  std::shared_ptr<Connection> connection_;
  SearchRequest request_;
  console::WildPattern pattern_;
  char last_ = pattern_.size() ? pattern_.folded().back() : '\0';  // the pattern's last byte, folded
  std::vector<uint32_t> grams_;  // the text's letter triples, folded
  std::string window_;

  std::atomic<Mode> mode_{Mode::kStart};
  bool walk_started_ = false;
  bool filter_set_ = false;
  bool has_place_ = false;
  Place place_;

  bool began_ = false;
  bool parked_ = false;
  // Just after the last row, read with the count: the first count asked before
  // anything parks the walk is that one, without a read of its own.
  bool count_at_end_ = false;
  int64_t data_version_ = 0;
  int64_t table_rows_ = 0;
  detail::SearchImageInfo info_;
  detail::ImageChecksum checksum_;
  LabelSet dirty_;
  LabelFilter dirty_filter_;
  std::vector<std::string> held_;
  std::vector<PackedRow> held_rows_;  // held_ parsed, in the walk's order
  size_t held_next_ = 0;
  bool skip_base_ = false;

  Statement chunk_walk_all_, free_walk_, chunk_rows_query_;
  // The report reads each page of its chunks once: a cache that grew to hold them
  // would cost a fresh page of memory for every one. A chunk's overflow pages are
  // read one at a time, so a few beside the tree's path are enough.
  static constexpr int kReportCachePages = 16;
  std::optional<int64_t> cache_size_;  // the connection's, while the report runs
  sqlite3_stmt* chunk_walk_ = nullptr;
  int64_t next_chunk_ = 0;
  bool by_postings_ = false;
  std::vector<uint32_t> candidates_;  // the chunks the posting lists name, in order
  size_t next_candidate_ = 0;
  std::string_view chunk_;
  std::string chunk_copy_;
  size_t chunk_offset_ = 0;
  // The report's run of rows in chunk_ from chunk_offset_, and the last one taken.
  const char* run_next_ = nullptr;
  const char* run_end_ = nullptr;
  const char* run_last_ = nullptr;
  console::WildScan scan_;  // of chunk_
  std::vector<uint32_t> line_ends_;  // of chunk_, in order
  size_t next_line_end_ = 0;
  bool line_ends_found_ = false;
  size_t key_match_ = std::string_view::npos;
  PackedRow base_row_;
  bool has_base_row_ = false;
  DescriptionLookup lookup_;
  CatalogueRecord unpacked_;  // a row the chunk's scan cannot look up
  bool seeking_place_ = false;
};

// Takes the image's rows on a thread of its own, a batch at a time, while the
// caller lists the rows before them. The walk is only ever used by one thread at
// a time: the reader, or the caller while the reader is parked, ended or has
// handed over to the walk of the index, which the caller then does itself.
class CatalogueSearch::ReadAhead final : public detail::Parkable {
 public:
  ReadAhead(Walk& walk, Connection& connection, size_t rows_before)
      : walk_(walk), connection_(connection), rows_before_(rows_before) {
    connection_.AddFirstWalk(this);
    if (rows_before_ == 0) Start();
  }

  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      pause_.store(true);  // ends a batch being read
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
    connection_.RemoveWalk(this);
  }

  // The next row and its lookup, kept until the next call; null at the end.
  const CatalogueRecord* Next(DescriptionLookup* lookup) {
    if (parked_) Resume();
    if (!reader_.joinable() && !on_own_ && !finished_ && next_ == batch_.items.size()) TakeFirstRows();
    while (next_ == batch_.items.size()) {
      if (on_own_) {
        if (!walk_.Next(row_)) return nullptr;
        if (lookup) *lookup = walk_.lookup();
        return &row_;
      }
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !batches_.empty() || finished_; });
      if (batches_.empty()) {
        if (error_) std::rethrow_exception(error_);
        // The reader has ended; the walk of the index, if it took over, goes on here.
        if (!handed_over_) return nullptr;
        on_own_ = true;
        continue;
      }
      // The batch done with goes back to the reader, rows and all.
      if (spare_.size() < kBatchesAhead && batch_.items.capacity() > 0) spare_.push_back(std::move(batch_));
      batch_ = std::move(batches_.front());
      batches_.pop_front();
      next_ = 0;
      lock.unlock();
      changed_.notify_all();
    }
    // The rows cross from the reader packed, in a few cache lines each, and are
    // unpacked here into one record.
    const Item& item = batch_.items[next_++];
    detail::ParsePackedRow(std::string_view(batch_.bytes).substr(item.offset, item.length), packed_);
    detail::UnpackRow(packed_, row_);
    consumed_.Set(packed_);
    has_consumed_ = true;
    if (lookup) *lookup = item.lookup;
    return &row_;
  }

  // Stops the reader at its next row and parks the walk. The reader's own store
  // calls may park walks too: then it is at a row's end already.
  void Park() override {
    if (std::this_thread::get_id() == reader_.get_id()) return;
    if (!reader_.joinable()) {
      walk_.Park();
      parked_ = true;
      return;
    }
    {
      std::unique_lock lock(mutex_);
      pause_.store(true);
      changed_.notify_all();
      changed_.wait(lock, [this] { return paused_ || finished_; });
    }
    walk_.Park();
    parked_ = true;
  }

 private:
  struct Item {
    uint32_t offset, length;  // of its packing in the batch's bytes
    DescriptionLookup lookup;
  };
  struct Batch {
    std::vector<Item> items;
    std::string bytes;
    void Clear() {
      items.clear();
      bytes.clear();
    }
  };
  // A hand-over costs a lock and, when the caller already waits, a wake-up on the
  // reader's side: with a listing that keeps up, few enough to be lost in the rows.
  static constexpr size_t kBatchRows = 4096;
  static constexpr size_t kBatchesAhead = 4;

  // With the reader stopped: goes on with the rows read ahead when nothing has
  // changed, else drops them and starts after the last row listed.
  void Resume() {
    parked_ = false;
    std::unique_lock lock(mutex_);
    const bool rows_ahead = next_ < batch_.items.size() || !batches_.empty();
    lock.unlock();
    const bool kept = walk_.ResumeAfter(has_consumed_ ? &consumed_ : nullptr, rows_ahead);
    lock.lock();
    if (!kept) {
      batches_.clear();
      batch_.Clear();
      next_ = 0;
      // A reader that has ended cannot take the rows again; the caller does.
      if (finished_) on_own_ = true;
      error_ = nullptr;
    } else if (finished_ && !handed_over_ && !on_own_) {
      walk_.Park();  // at its end already: no read is left open
    }
    pause_.store(false);
    lock.unlock();
    changed_.notify_all();
  }

  // Adds up to rows rows of the walk to batch; false once the walk has no more.
  bool Fill(Batch& batch, size_t rows) {
    for (size_t taken = 0; taken < rows && !pause_.load(); ++taken) {
      const PackedRow* packed = nullptr;
      Walk::Step step = walk_.NextPackedFromImage(packed);
      if (step != Walk::Step::kRow) {
        handed_over_ = step == Walk::Step::kWalk;
        return false;
      }
      batch.items.push_back({static_cast<uint32_t>(batch.bytes.size()), static_cast<uint32_t>(packed->bytes.size()),
                             walk_.lookup()});
      batch.bytes.append(packed->bytes);
    }
    return true;
  }

  // The first rows, taken on the caller's thread; the reader starts only when
  // there are more. Nothing else runs yet, so no lock is needed.
  void TakeFirstRows() {
    Batch batch;
    bool more = true;
    try {
      more = Fill(batch, rows_before_);
    } catch (...) {
      error_ = std::current_exception();
      more = false;
    }
    if (!batch.items.empty()) batches_.push_back(std::move(batch));
    if (!more) {
      finished_ = true;
      return;
    }
    Start();
  }

  void Start() {
    // The end signals stay with the caller's thread, which writes the output.
    platform::EndSignalsBlocked blocked;
    reader_ = std::thread([this] { Read(); });
  }

  void Read() {
    Batch batch;
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (pause_.load()) {
        // Only the reader clears paused_, once it is awake again: a resume and a
        // new park may both come before it wakes.
        paused_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return stop_ || !pause_.load(); });
        paused_ = false;
        continue;
      }
      if (batches_.size() >= kBatchesAhead) {
        changed_.wait(lock, [this] { return stop_ || pause_.load() || batches_.size() < kBatchesAhead; });
        continue;
      }
      lock.unlock();
      bool more = true;
      try {
        if (batch.items.capacity() == 0) {
          lock.lock();
          if (!spare_.empty()) {
            batch = std::move(spare_.back());
            spare_.pop_back();
          }
          lock.unlock();
        }
        batch.Clear();
        more = Fill(batch, kBatchRows);
      } catch (...) {
        // The rows before the failure are listed first, as without a reader.
        error_ = std::current_exception();
        more = false;
      }
      lock.lock();
      if (!batch.items.empty()) batches_.push_back(std::move(batch));
      batch = Batch();
      if (!more) finished_ = true;
      changed_.notify_all();
      if (!more) return;
    }
  }

  Walk& walk_;
  Connection& connection_;
  size_t rows_before_;
  std::thread reader_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> batches_;  // read ahead, in order
  std::atomic<bool> pause_{false};
  bool paused_ = false;    // the reader waits, the walk untouched
  bool finished_ = false;  // the reader has ended
  bool stop_ = false;
  bool handed_over_ = false;  // to the walk of the index
  bool on_own_ = false;       // the caller asks the walk itself from here on
  std::exception_ptr error_;

  std::vector<Batch> spare_;  // batches listed, for the reader to fill again

  // The caller's side.
  Batch batch_;
  PackedRow packed_;
  CatalogueRecord row_;  // the row handed out last
  size_t next_ = 0;
  Place consumed_;
  bool has_consumed_ = false;
  bool parked_ = false;
};

namespace {

bool CanReadAhead(const SearchRequest& request) {
  return request.read_ahead && sqlite3_threadsafe() != 0 && std::thread::hardware_concurrency() > 1;
}

}  // namespace

CatalogueSearch::CatalogueSearch(KeyedTableStore& store, int16_t handle, SearchRequest request)
    : walk_(std::make_unique<Walk>(store, handle, std::move(request))) {
  if (CanReadAhead(walk_->request())) ahead_ = std::make_unique<ReadAhead>(*walk_, walk_->connection(), walk_->request().rows_before_read_ahead);
}

CatalogueSearch::~CatalogueSearch() { ahead_.reset(); }

bool CatalogueSearch::Next(CatalogueRecord& row) {
  const CatalogueRecord* next = NextRow();
  if (next) row = *next;
  return next != nullptr;
}

const CatalogueRecord* CatalogueSearch::NextRow(DescriptionLookup* lookup) {
  if (ahead_) return ahead_->Next(lookup);
  if (!walk_->Next(row_, lookup != nullptr)) return nullptr;
  if (lookup) *lookup = walk_->lookup();
  return &row_;
}
bool CatalogueSearch::NextFree(FreeRow& row) {
  if (!ahead_) {
    if (walk_->TakeFree(row)) return true;
    if (walk_->request().free_mode) {
      switch (walk_->NextFree(row)) {
        case Walk::Step::kRow:
          return true;
        case Walk::Step::kEnd:
          return false;
        case Walk::Step::kWalk:
          break;
      }
    }
  }
  const CatalogueRecord* next = NextRow();
  if (!next) return false;
  row.label = next->CDISKLABEL.view();
  row.size = next->CFILESIZE;
  return true;
}

bool CatalogueSearch::UsesImage() const { return walk_->UsesImage(); }
int32_t CatalogueSearch::RowCount() {
  if (ahead_) ahead_->Park();
  return walk_->RowCount();
}

void KeepSearchImage(KeyedTableStore& store, int16_t handle) {
  detail::KeepSearchImage(*detail::StoreAccess::Cursor(store, handle).shared_connection());
}

void RebuildSearchImage(KeyedTableStore& store, int16_t handle) {
  Transaction transaction(store, handle);
  detail::BuildSearchImage(*detail::StoreAccess::Cursor(store, handle).shared_connection());
  transaction.Commit();
}

}  // namespace dorv::store
