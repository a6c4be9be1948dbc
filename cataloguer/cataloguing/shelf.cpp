#include "cataloguer/cataloguing/shelf.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cataloguer/cataloguing/cataloguing.h"
#include "cataloguer/cataloguing/disk_loading.h"
#include "cataloguer/cataloguing/disk_rows.h"
#include "console/console.h"
#include "console/disk.h"
#include "console/disk_access.h"
#include "console/number_format.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/code_page_437.h"
#include "platform/drive_table.h"
#include "platform/key_codes.h"
#include "platform/short_names.h"
#include "platform/source_facts.h"
#include "store/disk_sources.h"
#include "store/keyed_table.h"
#include "store/open_catalogue.h"
#include "store/replace_disk_rows.h"

namespace dorv::cataloguer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLabelWidth = 11;
constexpr int16_t kFirstLineRow = 3;
constexpr int16_t kLastLineRow = 23;
constexpr int kProgressRow = 25;
constexpr int kBlankAttr = 7;  // the cells of a cleared screen
constexpr size_t kLineWidth = 80;
constexpr size_t kStatusWidth = 10;
constexpr int kLargestTail = 999999;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr auto kLogFlushInterval = std::chrono::seconds(1);

// A label as the rows store it.
std::string LabelKey(std::string label) {
  label.resize(kLabelWidth, ' ');
  return label;
}

std::string Grouped(size_t value) {
  return console::TrimBlanks(
      console::FormatNumber(console::NumberText(static_cast<long long>(value)), "##################,"));
}

std::string Counted(size_t value, std::string_view one, std::string_view many) {
  return Grouped(value) + " " + std::string(value == 1 ? one : many);
}

// "DISK1A~1": as short names are, the end of the label gives way to the tail.
std::string TailedLabel(const std::string& label, int tail) {
  const std::string suffix = "~" + std::to_string(tail);
  return console::RTrimBlanks(label.substr(0, kLabelWidth - suffix.size())) + suffix;
}

// The catalogue's source rows as the run found them, and as it has written them
// since, by label and by size and mtime. A label written again leaves its old
// entry behind in the second map; every look-up checks it against the label's row.
class KnownSources {
 public:
  explicit KnownSources(std::vector<store::LabelledSource> rows) {
    for (auto& row : rows) Record(row.label, std::move(row.source), row.has_rows);
  }

  const store::DiskSource* ForLabel(const std::string& label) const {
    auto found = by_label_.find(label);
    return found == by_label_.end() ? nullptr : &found->second.source;
  }

  // The label whose row records the source now in the drive as it is now, its
  // rows still there. A source filed under a new label keeps its older rows, so
  // several rows may name it: only one with its size and mtime counts. The head
  // is read only when such a row names another path and another file. A label
  // used earlier in this run is another disk's, though its content is the same.
  std::optional<std::string> FindUnchanged(platform::SourceFacts& facts, const std::set<std::string>& used) const {
    if (facts.device) return std::nullopt;
    // The file still where its row says, as it was: no other row can say more.
    auto [at, end] = by_path_.equal_range(facts.path);
    for (; at != end; ++at) {
      auto known = by_label_.find(at->second);
      if (known == by_label_.end() || !known->second.has_rows || used.count(at->second)) continue;
      const store::DiskSource& row = known->second.source;
      if (row.path == facts.path && SameFile(row, facts) && store::SourceUnchanged(row, facts)) return at->second;
    }
    auto [first, last] = by_stamp_.equal_range({facts.size, facts.mtime_ns});
    for (auto found = first; found != last; ++found) {
      auto known = by_label_.find(found->second);
      if (known == by_label_.end() || !known->second.has_rows || used.count(found->second)) continue;
      const store::DiskSource& row = known->second.source;
      if (row.path != facts.path &&
          (row.device != static_cast<int64_t>(facts.device_id) || row.inode != static_cast<int64_t>(facts.inode))) {
        platform::ReadSourceHead(facts);
      }
      if (SameSource(row, facts) && store::SourceUnchanged(row, facts)) return found->second;
    }
    return std::nullopt;
  }

  // The files recorded as one disk each, as stat saw them, for the drive.
  std::unordered_map<std::string, platform::SourceStamp> SingleDisks() const {
    std::unordered_map<std::string, platform::SourceStamp> files;
    for (const auto& [label, known] : by_label_) {
      if (!known.has_rows) continue;
      const store::DiskSource& row = known.source;
      files.emplace(row.path, platform::SourceStamp{static_cast<uint64_t>(row.device),
                                                    static_cast<uint64_t>(row.inode), row.size, row.mtime_ns});
    }
    return files;
  }

  void Record(const std::string& label, store::DiskSource source, bool has_rows = true) {
    by_stamp_.emplace(std::make_pair(source.size, source.mtime_ns), label);
    by_path_.emplace(source.path, label);
    by_label_.insert_or_assign(label, Known{std::move(source), has_rows});
  }

  void Moved(const std::string& label, const std::string& path) {
    by_label_.at(label).source.path = path;
    by_path_.emplace(path, label);
  }

  // The same source, and for one found elsewhere, not a link or a copy of a file
  // still where the row says.
  static bool SameSource(const store::DiskSource& row, const platform::SourceFacts& facts) {
    switch (store::MatchSource(row, facts)) {
      case store::SourceMatch::kSamePath:
        return true;
      case store::SourceMatch::kMoved:
        return !platform::SourceStillAt(row.path, static_cast<uint64_t>(row.device), static_cast<uint64_t>(row.inode));
      case store::SourceMatch::kOther:
        break;
    }
    return false;
  }

 private:
  struct Known {
    store::DiskSource source;
    bool has_rows;
  };
  std::unordered_map<std::string, Known> by_label_;
  std::multimap<std::pair<int64_t, int64_t>, std::string> by_stamp_;
  std::unordered_multimap<std::string, std::string> by_path_;  // like by_stamp_, stale entries left

  static bool SameFile(const store::DiskSource& row, const platform::SourceFacts& facts) {
    return row.device == static_cast<int64_t>(facts.device_id) && row.inode == static_cast<int64_t>(facts.inode);
  }
};

enum class Outcome { kCatalogued, kUnchanged, kPassedOver };

// What the run shows and logs of one source.
struct SourceLine {
  Outcome outcome;
  std::string label;   // trimmed; none for a source passed over
  std::string status;  // "12 rows", "unchanged", or why it was passed over
  std::string note;    // "(DISK1 taken)", "(no label)" for a label made from the name
  std::string path;    // code page 437
};

// Label, two blanks, the status in 10 columns, a blank, the note and a blank,
// then the path, cut from the left so that the line fits 80 columns.
std::string LineText(const SourceLine& line) {
  std::string text = line.label;
  text.resize(kLabelWidth + 2, ' ');
  std::string status = line.status;
  status.resize(std::max(status.size(), kStatusWidth), ' ');
  text += status + " ";
  if (!line.note.empty()) text += line.note + " ";
  if (text.size() >= kLineWidth) return text.substr(0, kLineWidth);
  return text + console::CutFromLeft(line.path, kLineWidth - text.size());
}

class ShelfRun {
 public:
  ShelfRun(RunContext& context, int16_t handle)
      : context_(context),
        console_(context.console),
        drive_(context.options.Drive),
        handle_(handle),
        batch_(context.store, handle),
        known_(store::ReadDiskSources(context.store, handle)),
        started_(Clock::now()),
        log_flushed_(started_) {
    if (auto letter = console::DriveLetter(drive_); letter && console_.drives()) {
      console_.drives()->KnowSingleDisks(*letter, known_.SingleDisks());
    }
  }

  // Every source from the one in the drive on, until the last or an Esc.
  [[noreturn]] void Run() {
    const console::DrivePosition position = console::SourcePosition(console_, drive_).value_or(console::DrivePosition{});
    // An archive of several images becomes that many disks once it is looked into.
    auto disks_from_here = [&] {
      const console::DrivePosition now = console::SourcePosition(console_, drive_).value_or(position);
      return now.count > position.current ? now.count - position.current : 0;
    };
    size_t count = disks_from_here();
    size_t reached = 0;
    for (; reached < count; ++reached, count = disks_from_here()) {
      if (reached > 0) console::NextDisk(console_, drive_);
      ShowProgress(reached + 1, count, reached);
      Show(CatalogueSource());
      batch_.CommitIfDue();
      if (batch_.pending() == 0) WriteHeldLines();
      if (EscTyped()) {
        ++reached;
        break;
      }
    }
    batch_.Finish();
    WriteHeldLines();
    Close(count, reached);
  }

 private:
  SourceLine CatalogueSource() {
    std::optional<platform::SourceFacts> facts =
        console::DiskSource(console_, drive_, platform::SourceHead::kSkipped);
    if (!facts) return PassedOver();
    const std::string path = platform::Utf8ToCp437(facts->path);
    // Told from what was read at the start: no query of the catalogue per source.
    if (auto label = known_.FindUnchanged(*facts, used_)) {
      if (known_.ForLabel(*label)->path != facts->path) {
        batch_.UpdateSourcePath(*label, facts->path);
        known_.Moved(*label, facts->path);
      }
      used_.insert(*label);
      ++unchanged_;
      return {Outcome::kUnchanged, console::TrimBlanks(*label), "unchanged", "", path};
    }
    // Its row says what the source was before it was read, so that a change made
    // while it is read shows as a newer source next time.
    platform::ReadSourceHead(*facts);
    const std::string own_label = console::TrimBlanks(console::VolumeLabel(console_, drive_));
    auto usable = [&](const std::string& label) { return Usable(LabelKey(label), *facts); };
    std::optional<ChosenLabel> chosen = ChooseLabel(own_label, facts->path, facts->folder, usable);
    if (!chosen) return PassedOver("no label is free");

    LoadedDisk disk;
    const LoadResult loaded = LoadDisk(context_, disk, LoadProgress::kQuiet);
    std::optional<uint32_t> free_bytes = 0;
    if (loaded == LoadResult::kLoaded) free_bytes = console::CheckedDiskFree(console_, drive_);
    if (loaded == LoadResult::kNotReady || !free_bytes) return PassedOver();

    const std::string key = LabelKey(chosen->label);
    std::string status = "no files";
    if (loaded == LoadResult::kLoaded) {
      const std::vector<store::CatalogueRecord> rows = RowsOf(key, disk, *free_bytes);
      store::DiskSource source = store::SourceRowOf(*facts, LocalTimestamp());
      batch_.Replace(key, rows, source);
      known_.Record(key, std::move(source));
      status = Counted(rows.size(), "row", "rows");
    } else {
      // An empty disk only loses its old rows, as when it is catalogued by hand.
      batch_.Replace(key, {}, nullptr);
    }
    used_.insert(key);
    ++catalogued_;
    std::string note;
    if (chosen->from_name) note = own_label.empty() ? "(no label)" : "(" + own_label + " taken)";
    return {Outcome::kCatalogued, chosen->label, status, note, path};
  }

  // A label not used earlier in this run and not another disk's: a label with
  // rows is another disk's unless its source row records this same source. A
  // device's media cannot be told apart, so its label is its identity, as it
  // was under DOS.
  bool Usable(const std::string& key, const platform::SourceFacts& facts) {
    if (used_.count(key)) return false;
    if (facts.device || !store::LabelHasRows(context_.store, handle_, key)) return true;
    const store::DiskSource* row = known_.ForLabel(key);
    return row && KnownSources::SameSource(*row, facts);
  }

  SourceLine PassedOver(std::string reason = {}) {
    ++passed_over_;
    std::optional<console::NotReadySource> why = console::SourceNotReady(console_, drive_);
    if (reason.empty()) reason = why ? why->reason : "cannot be read";
    return {Outcome::kPassedOver, "", reason, "", why ? why->path : ""};
  }

  // The line on the screen at once, scrolling rows 3-23; into redirected output
  // only once the disk's rows are committed.
  void Show(const SourceLine& line) {
    const std::string text = LineText(line);
    if (context_.ScreenRow > kLastLineRow) {
      console::ScrollRows(console_, kFirstLineRow, kLastLineRow, kBlankAttr);
      context_.ScreenRow = kLastLineRow;
    }
    console::PrintAt(console_, text, context_.ScreenRow, 1,
                     line.outcome == Outcome::kPassedOver ? AlertAttr : NormalAttr);
    ++context_.ScreenRow;
    if (console_.stdout_redirected()) held_.push_back(console::RTrimBlanks(text));
  }

  void WriteHeldLines() {
    for (const std::string& text : held_) console::ConsoleWrite(console_, text, true);
    held_.clear();
    // A log read while it grows shows every committed disk within a second.
    if (console_.stdout_redirected() && Clock::now() - log_flushed_ >= kLogFlushInterval) {
      console::ShowPendingOutput(console_);
      log_flushed_ = Clock::now();
    }
  }

  void ShowProgress(size_t disk, size_t count, size_t done) {
    const Clock::time_point now = Clock::now();
    if (shown_progress_ && now - progress_shown_ < kProgressInterval) return;
    shown_progress_ = true;
    progress_shown_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    std::string text = ProgressText(disk, count, done, seconds);
    text.resize(kLineWidth - 1, ' ');
    console::PrintAt(console_, text, kProgressRow, 1, InfoAttr);
  }

  // Only a key typed on the terminal: the end of standard input is no Esc here.
  bool EscTyped() {
    while (std::optional<int> key = console::TerminalKeyPoll(console_)) {
      if (*key == platform::keys::kEsc) return true;
    }
    return false;
  }

  [[noreturn]] void Close(size_t count, size_t reached) {
    console::PrintAt(console_, std::string(kLineWidth - 1, ' '), kProgressRow, 1, kBlankAttr);
    std::string text = Counted(count, "disk", "disks") + ": " + Grouped(catalogued_) + " catalogued, " +
                       Grouped(unchanged_) + " unchanged, " + Grouped(passed_over_) + " passed over";
    if (reached < count) text += ", " + Grouped(count - reached) + " not reached";
    text += ".";
    // Below the last line, row 24 at most.
    console::PrintAt(console_, text, context_.ScreenRow, 1, InfoAttr);
    if (console_.stdout_redirected()) console::ConsoleWrite(console_, text, true);
    ++context_.ScreenRow;
    console::Locate(console_, context_.ScreenRow, 1);
    console::End(console_, passed_over_ > 0 ? 2 : 0);
  }

  RunContext& context_;
  console::Console& console_;
  const std::string drive_;
  int16_t handle_;
  store::DiskBatch batch_;
  KnownSources known_;
  std::set<std::string> used_;  // labels as the rows store them
  std::vector<std::string> held_;
  size_t catalogued_ = 0, unchanged_ = 0, passed_over_ = 0;
  Clock::time_point started_, log_flushed_, progress_shown_;
  bool shown_progress_ = false;
};

}  // namespace

std::string NameLabel(std::string_view source_path, bool folder) {
  std::string_view name = source_path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (!folder) {
    if (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  }
  std::string label = console::TrimBlanks(platform::HostNameLabel(name));
  return label.empty() ? "_" : label;
}

std::optional<ChosenLabel> ChooseLabel(std::string_view own_label, std::string_view source_path, bool folder,
                                       const std::function<bool(const std::string& label)>& usable) {
  const std::string own(own_label);
  if (!own.empty() && usable(own)) return ChosenLabel{own, false};
  const std::string named = NameLabel(source_path, folder);
  if (named != own && usable(named)) return ChosenLabel{named, true};
  for (int tail = 1; tail <= kLargestTail; ++tail) {
    std::string tailed = TailedLabel(named, tail);
    if (usable(tailed)) return ChosenLabel{std::move(tailed), true};
  }
  return std::nullopt;
}

std::string ProgressText(size_t disk, size_t count, size_t done, double seconds) {
  std::string text = "Disk " + Grouped(disk) + " of " + Grouped(count) + "  ";
  if (seconds >= 1.0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    if (rate >= 1.0) {
      text += Counted(static_cast<size_t>(std::lround(rate)), "disk", "disks") + " a second  ";
    } else {
      text += Counted(static_cast<size_t>(std::max(1L, std::lround(rate * 60))), "disk", "disks") + " a minute  ";
    }
    const double left = static_cast<double>(count - std::min(count, done)) / rate;
    if (left < 60) {
      text += "less than a minute left  ";
    } else if (left < 90 * 60) {
      text += "about " + Counted(static_cast<size_t>(std::lround(left / 60)), "minute", "minutes") + " left  ";
    } else {
      text += "about " + Counted(static_cast<size_t>(std::lround(left / 3600)), "hour", "hours") + " left  ";
    }
  }
  return text + "Esc stops";
}

void CatalogueShelf(RunContext& context) {
  CheckDrive(context);
  store::RequireWritableCatalogue(context.DatabasePath);
  int16_t handle = 0;
  store::OpenCatalogue(context.console, context.store, context.DatabasePath, context.ScreenRow, handle);
  ShelfRun(context, handle).Run();
}

}  // namespace dorv::cataloguer
