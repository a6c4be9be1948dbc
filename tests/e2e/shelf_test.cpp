// A shelf of disks catalogued unattended with /y, as a user runs it from a shell
// or from cron: dorv in a terminal over a folder of mkfs.fat/mtools images, a
// folder and files that are no disk, its log read from redirected output and the
// rows from the SQLite file itself.
#include <signal.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/pty_session.h"
#include "tests/support/fat_image.h"
#include "tests/support/stored_rows.h"
#include "tests/support/temp_directory.h"

namespace dorv::e2e {
namespace {

using testing::FatImage;
using testing::FolderSnapshot;
using testing::MustRun;
using testing::StoredRow;
using testing::StoredRows;
using testing::StoredSources;
using testing::TempDirectory;

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Lines of redirected output, whichever line end the locale gives them.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Each label (trimmed) with its rows in rowid order.
std::map<std::string, std::vector<StoredRow>> RowsByLabel(const std::string& database) {
  std::map<std::string, std::vector<StoredRow>> labels;
  for (const StoredRow& row : StoredRows(database)) labels[Trimmed(row.label)].push_back(row);
  return labels;
}

// The file names (trimmed) each label holds, the free-space row left out.
std::map<std::string, std::vector<std::string>> NamesByLabel(const std::string& database) {
  std::map<std::string, std::vector<std::string>> names;
  for (const auto& [label, rows] : RowsByLabel(database)) {
    for (const StoredRow& row : rows) {
      if (row.flag1 != "F") names[label].push_back(Trimmed(row.name));
    }
  }
  return names;
}

std::set<std::string> SourceLabels(const std::string& database) {
  std::set<std::string> labels;
  for (const auto& [label, row] : StoredSources(database)) labels.insert(Trimmed(label));
  return labels;
}

// The counts of a closing line, "1,234 disks: 1,000 catalogued, 200 unchanged, 34
// passed over." with ", N not reached" before the stop after Esc.
struct Closing {
  long disks = -1, catalogued = -1, unchanged = -1, passed_over = -1, not_reached = 0;
};

// A number grouped by commas at `at` ("1,234"), moved past.
std::optional<long> GroupedNumber(const std::string& text, size_t& at) {
  std::string digits;
  for (; at < text.size(); ++at) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[at])) != 0;
    const bool comma = text[at] == ',' && !digits.empty() && at + 1 < text.size() &&
                       std::isdigit(static_cast<unsigned char>(text[at + 1])) != 0;
    if (!digit && !comma) break;
    if (digit) digits += text[at];
  }
  if (digits.empty()) return std::nullopt;
  return std::stol(digits);
}

bool Literal(const std::string& text, size_t& at, std::string_view literal) {
  if (text.compare(at, literal.size(), literal) != 0) return false;
  at += literal.size();
  return true;
}

std::optional<Closing> ParseClosing(const std::string& line) {
  Closing closing;
  size_t at = 0;
  auto field = [&](long& value, std::string_view after) {
    std::optional<long> number = GroupedNumber(line, at);
    if (!number) return false;
    value = *number;
    return Literal(line, at, after);
  };
  if (!field(closing.disks, " disks: ") || !field(closing.catalogued, " catalogued, ") ||
      !field(closing.unchanged, " unchanged, ") || !field(closing.passed_over, " passed over")) {
    return std::nullopt;
  }
  if (Literal(line, at, ", ") && !field(closing.not_reached, " not reached")) return std::nullopt;
  if (!Literal(line, at, ".") || at != line.size()) return std::nullopt;
  return closing;
}

class Shelf : public ::testing::Test {
 protected:
  Shelf() { std::filesystem::create_directory(shelf_); }

  // A 160 KB floppy holding small files; an empty label leaves it without one.
  FatImage Image(const std::string& name, const std::string& label, const std::vector<std::string>& files) {
    FatImage image(disks_, "shelf/" + name, 160, {});
    if (!label.empty()) image.Label(label);
    for (const std::string& file : files) image.Copy(file, file + "\r\n");
    return image;
  }

  // The shelf a user brings: two images labelled DISK1, two without a label (one
  // named as the folder is), an image cut short, a text file and a folder.
  void FillShelf() {
    std::filesystem::create_directory(shelf_ + "/GAMES");
    testing::WriteWholeFile(shelf_ + "/GAMES/PACMAN.EXE", "pacman");
    // FAT32 cut off where its data, the root directory first, begins.
    FatImage damaged(disks_, "shelf/damaged.img", 33 * 1024, {"-F", "32"});
    damaged.Label("BROKEN");
    damaged.Copy("LOST.TXT", "lost");
    const std::vector<uint8_t> boot = testing::ReadBytes(damaged.path(), 512);
    auto field = [&](size_t at, size_t bytes) {
      uint64_t value = 0;
      for (size_t i = bytes; i-- > 0;) value = value << 8 | boot[at + i];
      return value;
    };
    std::filesystem::resize_file(damaged.path(), (field(14, 2) + field(16, 1) * field(36, 4)) * 512);
    Image("disk1.img", "DISK1", {"INSTALL.EXE", "README.TXT"});
    Image("disk1b.img", "DISK1", {"SETUP.EXE"});
    Image("games.img", "", {"CHESS.EXE"});
    Image("blank.img", "", {"NOTES.TXT"});
    testing::WriteWholeFile(shelf_ + "/junk.txt", "not a disk at all\n");
  }

  std::string Source(const std::string& name) const { return shelf_ + "/" + name; }

  PtyOptions Y(const std::string& drive_a) const {
    PtyOptions options = ProgramIn(DORV_EXECUTABLE, home_.path(), {"/y"});
    options.environment["DORV_DRIVE_A"] = drive_a;
    options.environment["LC_ALL"] = "C.UTF-8";
    options.standard_output = Redirect::File(home_.File("shelf.log"));
    options.timeout = std::chrono::milliseconds(60000);
    return options;
  }
  PtyOptions Y() const { return Y(shelf_ + "/*"); }

  struct Outcome {
    ExitStatus status;
    std::vector<std::string> log;
    std::vector<std::string> screen;  // rows 1-25, trailing blanks cut
    std::vector<int> attributes;      // of each row's column 14, where a line's status starts
    int cursor_row = 0;
  };

  Outcome Run(const PtyOptions& options) const {
    PtySession dorv(options);
    Outcome outcome;
    outcome.status = dorv.WaitForExit();
    outcome.log = Lines(dorv.StandardOutput());
    for (int row = 1; row <= 25; ++row) {
      outcome.screen.push_back(Trimmed(dorv.RowText(row)));
      outcome.attributes.push_back(dorv.CellAt(row, 14).PcAttribute());
    }
    outcome.cursor_row = dorv.CursorRow();
    EXPECT_EQ(dorv.StandardError(), "");
    return outcome;
  }
  Outcome Run() const { return Run(Y()); }

  std::string Database() const { return home_.File("dorv-db2.mdb"); }

  void ExpectMovedShelfUnchanged(const std::function<void(const std::string&, const std::string&)>& move);

  TempDirectory disks_;
  TempDirectory home_;
  const std::string shelf_ = disks_.File("shelf");
};

// One source's line, as the screen and the log show it.
struct Entry {
  std::string label;   // "" for a source passed over
  std::string status;  // rows filed, "unchanged" or why it was passed over
  std::string note;    // why a label was made from the name
  std::string name;    // in the shelf
};

std::string Line(const Entry& entry, const std::string& folder) {
  std::string line = entry.label;
  line.resize(13, ' ');
  std::string status = entry.status;
  status.resize(std::max<size_t>(status.size(), 10), ' ');
  line += status + " ";
  if (!entry.note.empty()) line += entry.note + " ";
  const std::string path = folder + "/" + entry.name;
  if (line.size() + path.size() > 80) return line + "..." + path.substr(line.size() + path.size() + 3 - 80);
  return line + path;
}

std::vector<std::string> Log(const std::vector<Entry>& entries, const std::string& folder, const std::string& closing) {
  std::vector<std::string> lines;
  for (const Entry& entry : entries) lines.push_back(Line(entry, folder));
  lines.push_back(closing);
  return lines;
}

const char kNotFat[] = "not a FAT disk";
const char kUnreadable[] = "cannot be read";

// The first run over FillShelf's shelf, source by source.
const std::vector<Entry> kFirstRun = {
    {"GAMES", "2 rows", "", "GAMES"},
    {"BLANK", "2 rows", "(no label)", "blank.img"},
    {"", kUnreadable, "", "damaged.img"},
    {"DISK1", "3 rows", "", "disk1.img"},
    {"DISK1B", "2 rows", "(DISK1 taken)", "disk1b.img"},
    {"GAMES~1", "2 rows", "(no label)", "games.img"},
    {"", kNotFat, "", "junk.txt"},
};

// The same shelf, nothing changed since.
std::vector<Entry> Unchanged(std::vector<Entry> entries) {
  for (Entry& entry : entries) {
    if (!entry.label.empty()) entry = {entry.label, "unchanged", "", entry.name};
  }
  return entries;
}

const std::map<std::string, std::vector<std::string>> kFiled = {
    {"BLANK", {"NOTES   .TXT"}},  {"DISK1", {"INSTALL .EXE", "README  .TXT"}}, {"DISK1B", {"SETUP   .EXE"}},
    {"GAMES", {"PACMAN  .EXE"}}, {"GAMES~1", {"CHESS   .EXE"}},
};

TEST_F(Shelf, EveryDiskIsFiledUnderALabelOfItsOwnAndNothingIsWritten) {
  FillShelf();
  const auto before = FolderSnapshot(disks_.path());
  const Outcome run = Run();
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 2);  // two sources passed over

  const std::vector<std::string> expected =
      Log(kFirstRun, shelf_, "7 disks: 5 catalogued, 0 unchanged, 2 passed over.");
  EXPECT_EQ(run.log, expected);
  // On the screen: the header and the new catalogue's three lines, then the
  // log's lines, those passed over in the alert colour and the closing one in the
  // information colour; the cursor below it, the progress row gone.
  EXPECT_NE(run.screen[0].find("Dorv version"), std::string::npos);
  EXPECT_EQ(run.screen[4], "Building File Size Index...");
  ASSERT_EQ(run.log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(run.screen[5 + i], expected[i]);
    const bool passed_over = expected[i].rfind("             ", 0) == 0;
    EXPECT_EQ(run.attributes[5 + i], i + 1 == expected.size() ? 10 : passed_over ? 12 : 14);
  }
  EXPECT_EQ(run.cursor_row, 6 + static_cast<int>(expected.size()));
  EXPECT_EQ(run.screen[24], "");

  EXPECT_EQ(FolderSnapshot(disks_.path()), before);
  EXPECT_EQ(NamesByLabel(Database()), kFiled);
  EXPECT_EQ(testing::StoredSource(Database(), "DISK1B")->source, Source("disk1b.img"));
  EXPECT_EQ(SourceLabels(Database()), (std::set<std::string>{"BLANK", "DISK1", "DISK1B", "GAMES", "GAMES~1"}));
}

TEST_F(Shelf, AShelfReadAgainIsUnchangedWithoutBeingRead) {
  FillShelf();
  ASSERT_EQ(Run().status.code, 2);
  const auto rows = RowsByLabel(Database());
  const auto sources = StoredSources(Database());
  // disk1b.img gains a file, its size and time kept: only reading it would show it.
  const std::string times = disks_.File("times");
  testing::WriteWholeFile(times, "");
  MustRun({"touch", "-r", Source("disk1b.img"), times});
  testing::WriteWholeFile(disks_.File("extra"), "extra");
  MustRun({"mcopy", "-i", Source("disk1b.img"), disks_.File("extra"), "::EXTRA.TXT"});
  MustRun({"touch", "-r", times, Source("disk1b.img")});
  const auto before = FolderSnapshot(disks_.path());

  const Outcome again = Run();
  EXPECT_EQ(again.status.code, 2);
  EXPECT_EQ(again.log, Log(Unchanged(kFirstRun), shelf_, "7 disks: 0 catalogued, 5 unchanged, 2 passed over."));
  EXPECT_EQ(RowsByLabel(Database()), rows);
  for (const auto& [label, source] : StoredSources(Database())) {
    ASSERT_TRUE(sources.count(label)) << label;
    EXPECT_EQ(source.catalogued, sources.at(label).catalogued) << label;
  }
  EXPECT_EQ(FolderSnapshot(disks_.path()), before);
}

TEST_F(Shelf, ATouchedOrEditedDiskIsReadAgainAndANewOneLeavesTakenLabelsAlone) {
  FillShelf();
  ASSERT_EQ(Run().status.code, 2);
  MustRun({"touch", Source("games.img")});
  // Another writer's change to a label's rows leaves it without a source.
  MustRun({"sqlite3", Database(), "DELETE FROM CatTable2 WHERE CDISKLABEL = CAST('DISK1B     ' AS BLOB)"});
  Image("disk1c.img", "DISK1", {"PATCH.EXE"});  // DISK1 is disk1.img's, from the run before

  std::vector<Entry> entries = Unchanged(kFirstRun);
  entries.insert(entries.begin() + 5, {"DISK1C", "2 rows", "(DISK1 taken)", "disk1c.img"});
  entries[4] = kFirstRun[4];
  entries[6] = kFirstRun[5];  // games.img keeps its label: GAMES~1 is its own
  const Outcome again = Run();
  EXPECT_EQ(again.status.code, 2);
  EXPECT_EQ(again.log, Log(entries, shelf_, "8 disks: 3 catalogued, 3 unchanged, 2 passed over."));
  auto filed = kFiled;
  filed["DISK1C"] = {"PATCH   .EXE"};
  EXPECT_EQ(NamesByLabel(Database()), filed);
  EXPECT_EQ(testing::StoredSource(Database(), "DISK1")->source, Source("disk1.img"));
}

// An image of one disk that may since have become a tar of two images of the
// same size: rewritten in place with a new time, or replaced by a new file with
// its time. Either is looked into again, and the tar's images stay unchanged after.
TEST_F(Shelf, AnImageThatMayHaveBecomeAnArchiveOfImagesIsLookedIntoAgain) {
  const std::vector<std::pair<std::string, std::function<void(const std::string&, const std::string&)>>> changes = {
      {"rewritten",
       [](const std::string& image, const std::string& tar) {
         MustRun({"dd", "if=" + tar, "of=" + image, "conv=notrunc", "status=none"});
         MustRun({"touch", "-d", "2001-02-03 04:05:06", image});
       }},
      {"replaced",
       [](const std::string& image, const std::string& tar) {
         MustRun({"touch", "-r", image, tar});
         std::filesystem::rename(tar, image);
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const std::string folder = disks_.File(name);
    std::filesystem::create_directory(folder);
    for (const auto& entry : std::filesystem::directory_iterator(home_.path())) std::filesystem::remove(entry);
    FatImage old(disks_, name + "/pair.img", 330, {});
    old.Label("OLD");
    old.Copy("OLD.TXT", "old\r\n");
    for (const char* label : {"NEW1", "NEW2"}) {
      FatImage image(disks_, name + "/" + label + ".img", 160, {});
      image.Label(label);
      image.Copy("NEW.TXT", "new\r\n");
    }
    const std::string tar = folder + "/pair.tar";
    MustRun({"tar", "--format=ustar", "-cf", tar, "-C", folder, "NEW1.img", "NEW2.img"});
    ASSERT_EQ(std::filesystem::file_size(tar), std::filesystem::file_size(old.path()));
    const PtyOptions options = Y(old.path());
    ASSERT_EQ(Run(options).log,
              Log({{"OLD", "2 rows", "", "pair.img"}}, folder, "1 disk: 1 catalogued, 0 unchanged, 0 passed over."));
    ASSERT_EQ(Run(options).log,
              Log({{"OLD", "unchanged", "", "pair.img"}}, folder, "1 disk: 0 catalogued, 1 unchanged, 0 passed over."));

    change(old.path(), tar);
    const std::vector<Entry> images = {{"NEW1", "2 rows", "", "pair.img/NEW1.img"},
                                       {"NEW2", "2 rows", "", "pair.img/NEW2.img"}};
    EXPECT_EQ(Run(options).log, Log(images, folder, "2 disks: 2 catalogued, 0 unchanged, 0 passed over."));
    EXPECT_EQ(Run(options).log, Log(Unchanged(images), folder, "2 disks: 0 catalogued, 2 unchanged, 0 passed over."));
    EXPECT_EQ(SourceLabels(Database()), (std::set<std::string>{"NEW1", "NEW2", "OLD"}));
  }
}

// The shelf, with a copy of one image beside it, catalogued; then moved and
// catalogued again: every disk unchanged, its source row following it.
void Shelf::ExpectMovedShelfUnchanged(const std::function<void(const std::string&, const std::string&)>& move) {
  FillShelf();
  MustRun({"cp", "-p", Source("disk1b.img"), Source("disk1c.img")});
  std::vector<Entry> entries = kFirstRun;
  entries.insert(entries.begin() + 5, {"DISK1C", "2 rows", "(DISK1 taken)", "disk1c.img"});
  ASSERT_EQ(Run().log, Log(entries, shelf_, "8 disks: 6 catalogued, 0 unchanged, 2 passed over."));
  const auto rows = RowsByLabel(Database());
  std::filesystem::create_directory(disks_.File("attic"));
  const std::string moved = disks_.File("attic/old shelf");
  move(shelf_, moved);

  const Outcome again = Run(Y(moved + "/*"));
  EXPECT_EQ(again.status.code, 2);
  EXPECT_EQ(again.log, Log(Unchanged(entries), moved, "8 disks: 0 catalogued, 6 unchanged, 2 passed over."));
  EXPECT_EQ(RowsByLabel(Database()), rows);
  std::map<std::string, std::string> where;
  for (const auto& [label, source] : StoredSources(Database())) where[Trimmed(label)] = source.source;
  std::map<std::string, std::string> expected;
  for (const Entry& entry : entries) {
    if (!entry.label.empty()) expected[entry.label] = moved + "/" + entry.name;
  }
  EXPECT_EQ(where, expected);
}

TEST_F(Shelf, AMovedShelfIsUnchangedAndItsSourcesFollowIt) {
  ExpectMovedShelfUnchanged([](const std::string& from, const std::string& to) { std::filesystem::rename(from, to); });
}

// Each image replaced by a copy as well (restored from a backup, say): a new file,
// told only by its size, time and first bytes, the two equal images apart by
// where they were.
TEST_F(Shelf, AMovedShelfOfCopiedImagesIsUnchangedToo) {
  ExpectMovedShelfUnchanged([](const std::string& from, const std::string& to) {
    std::filesystem::rename(from, to);
    for (const auto& entry : std::filesystem::directory_iterator(to)) {
      if (!entry.is_regular_file()) continue;
      const std::string copy = entry.path().string() + ".copy";
      MustRun({"cp", "-p", entry.path().string(), copy});
      std::filesystem::rename(copy, entry.path());
    }
  });
}

// A shelf long enough that a run takes a while: images of 40 KB without a label,
// two files each, told apart by their serial numbers and filed under their names.
// Past the files they hold nothing: written sparse, so that the shelf costs
// little room.
class LongShelf : public Shelf {
 protected:
  static constexpr int kDisks = 5000;

  LongShelf() {
    FatImage model(disks_, "model.img", 40, {"-r", "16", "-s", "1"});
    model.Copy("A.TXT", "a");
    model.Copy("B.TXT", "b");
    std::vector<uint8_t> bytes = testing::ReadBytes(model.path());
    const size_t size = bytes.size();
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    for (int i = 0; i < kDisks; ++i) {
      for (int b = 0; b < 4; ++b) bytes[39 + b] = static_cast<uint8_t>(i >> (8 * b));
      char name[16];
      std::snprintf(name, sizeof name, "s%04d.img", i);
      testing::WriteBytes(Source(name), bytes);
      std::filesystem::resize_file(Source(name), size);
    }
  }

  // Whether the catalogue holds only whole disks: each label's rows as a whole
  // run files them, and a source row for each label that has rows.
  // The labels it holds.
  std::set<std::string> ExpectWholeDisks(const std::string& database,
                                         const std::map<std::string, std::vector<StoredRow>>& whole) {
    const auto rows = RowsByLabel(database);
    std::set<std::string> labels;
    for (const auto& [label, kept] : rows) {
      labels.insert(label);
      if (whole.count(label)) {
        EXPECT_EQ(kept, whole.at(label)) << label;
      } else {
        ADD_FAILURE() << "a label no whole run files: " << label;
      }
    }
    // Before the first commit the catalogue may lack the table of sources.
    if (!labels.empty()) {
      EXPECT_EQ(SourceLabels(database), labels);
    }
    return labels;
  }
};

// "Disk 123 of 5,000  41 disks a second  about 2 minutes left  Esc stops"
bool ShowsProgress(const PtySession& dorv) {
  const std::string row = Trimmed(dorv.RowText(25));
  size_t at = 0;
  return Literal(row, at, "Disk ") && GroupedNumber(row, at) && Literal(row, at, " of 5,000  ") &&
         row.size() >= at + 9 && row.compare(row.size() - 9, 9, "Esc stops") == 0;
}

TEST_F(LongShelf, AKilledRunKeepsWholeDisksOnly) {
  TempDirectory reference;
  PtyOptions options = Y();
  options.environment["DORV_HOME"] = reference.path();
  options.working_directory = reference.path();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(options).status.code, 0);
  const auto whole_run = std::chrono::steady_clock::now() - started;
  const auto whole = RowsByLabel(reference.File("dorv-db2.mdb"));
  ASSERT_EQ(whole.size(), static_cast<size_t>(kDisks));

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr int kKills = 5;
  for (int kill = 0; kill < kKills; ++kill) {
    // One kill in each fifth of the run, somewhere in it.
    const auto at = whole_run * (kill + std::uniform_real_distribution<double>(0, 1)(random)) / kKills;
    SCOPED_TRACE("killed after " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at).count()) +
                 " ms");
    std::filesystem::remove(Database());
    std::filesystem::remove(Database() + "-journal");
    std::vector<std::string> log;
    {
      PtySession dorv(Y());
      std::this_thread::sleep_for(at);
      dorv.Signal(SIGKILL);
      dorv.WaitForExit();
      log = Lines(dorv.StandardOutput());
    }
    std::set<std::string> kept;
    if (std::filesystem::exists(Database())) {
      EXPECT_EQ(testing::IntegrityCheck(Database()), "ok");
      // Unless it was killed before the table was made.
      if (MustRun({"sqlite3", Database(), "SELECT count(*) FROM sqlite_master WHERE name = 'CatTable2'"}) == "1\n") {
        kept = ExpectWholeDisks(Database(), whole);
      }
    }
    // The log names a disk only once its rows are committed.
    std::vector<std::string> early;
    for (const std::string& line : log) {
      if (line.find(" rows ") != std::string::npos && !kept.count(Trimmed(line.substr(0, 11)))) early.push_back(line);
    }
    EXPECT_TRUE(early.empty()) << early.size() << " lines of disks not committed, the first: " << early.front();
  }
  // A run after the last kill files what it lost.
  const Outcome rest = Run();
  EXPECT_EQ(rest.status.code, 0);
  ExpectWholeDisks(Database(), whole);
  EXPECT_EQ(RowsByLabel(Database()).size(), whole.size());
}

TEST_F(LongShelf, EscTypedOnTheTerminalStopsAfterTheDiskBeingRead) {
  PtySession dorv(Y());
  ASSERT_TRUE(dorv.WaitUntil([&] { return ShowsProgress(dorv); })) << dorv.RowText(25);
  dorv.Send("\x1b");
  const ExitStatus status = dorv.WaitForExit();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  const std::vector<std::string> log = Lines(dorv.StandardOutput());
  ASSERT_FALSE(log.empty());
  const std::optional<Closing> closing = ParseClosing(log.back());
  ASSERT_TRUE(closing) << log.back();
  EXPECT_EQ(closing->disks, kDisks);
  EXPECT_GT(closing->not_reached, 0);
  EXPECT_EQ(closing->catalogued + closing->unchanged + closing->passed_over + closing->not_reached, kDisks);
  EXPECT_EQ(log.size(), static_cast<size_t>(closing->catalogued) + 1);
  const auto rows = RowsByLabel(Database());
  EXPECT_EQ(rows.size(), static_cast<size_t>(closing->catalogued));
  for (const auto& [label, kept] : rows) EXPECT_EQ(kept.size(), 3u) << label;
  int closing_row = 0;
  for (int row = 3; row <= 24; ++row) {
    if (Trimmed(dorv.RowText(row)) == log.back()) closing_row = row;
  }
  ASSERT_GT(closing_row, 0);
  EXPECT_EQ(dorv.CellAt(closing_row, 1).PcAttribute(), 10);
  EXPECT_EQ(dorv.CursorRow(), closing_row + 1);
}

TEST_F(LongShelf, TheEndOfStandardInputDoesNotStopIt) {
  struct Case {
    const char* name;
    bool controlling_terminal;
  };
  const Case cases[] = {
      {"standard input at its end, keys from the terminal", true},
      {"no terminal at all: keys from standard input", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Database());
    PtyOptions options = Y();
    options.standard_input = Redirect::Null();
    options.controlling_terminal = c.controlling_terminal;
    const Outcome run = Run(options);
    EXPECT_EQ(run.status.code, 0);
    ASSERT_EQ(run.log.size(), static_cast<size_t>(kDisks) + 1);
    EXPECT_EQ(run.log.back(), "5,000 disks: 5,000 catalogued, 0 unchanged, 0 passed over.");
    EXPECT_EQ(RowsByLabel(Database()).size(), static_cast<size_t>(kDisks));
    if (c.controlling_terminal) {
      // The lines scrolled through rows 3-23, never stopping at a page prompt.
      for (int row = 3; row <= 23; ++row) EXPECT_EQ(run.screen[row - 1], run.log[kDisks - 24 + row]) << row;
      EXPECT_EQ(run.screen[23], run.log.back());
      EXPECT_EQ(run.cursor_row, 25);
    }
  }
}

}  // namespace
}  // namespace dorv::e2e
