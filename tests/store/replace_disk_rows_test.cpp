/*
 * Exercises the replacement of one disk's rows in the catalogue, the source row that records which
 * image or device the disk was read from, and the batch that commits several disks together. The
 * fixture builds disks with Disk, writes them through the store and counts the result per label,
 * while separate connections act as other programs or look at what is committed. A recurring rule
 * is that a source row may stand only as long as the rows of its label are those it was written
 * with. The last test compares recorded sources with current file facts and needs no database.
 */
#include "store/replace_disk_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <tuple>
#include <string>
#include <vector>

#include "store/catalogue_rows.h"
#include "tests/support/other_connection.h"
#include "tests/support/temp_directory.h"

namespace dorv::store {
namespace {

// Fills a label with blanks to the 11 characters of the label field, as it is stored. A longer
// label would be cut.
std::string Padded(std::string label) {
  label.resize(11, ' ');
  return label;
}

class ReplaceDiskRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.Open(directory.File("dorv-db2.mdb"), kCatalogueTable, CatalogueRecord::Layout(), handle);
    store.CreateIndex(handle, "VolName", "CDiskLabel", true);
  }

  // Gives files + 1 rows: one per file, named F0, F1 and so on, and the free-space row at the end.
  // Disk("OLD", 50) is therefore 51 rows, and a disk with 0 files still has one.
  static std::vector<CatalogueRecord> Disk(const std::string& label, int files) {
    std::vector<CatalogueRecord> rows;
    for (int i = 0; i < files; ++i) {
      rows.push_back(FileRow(label, {"F" + std::to_string(i), "TXT", i, " 3-07-94", "13:05 ", ""}));
    }
    rows.push_back(FreeSpaceRow(label, 1000));
    return rows;
  }

  void Insert(const std::vector<CatalogueRecord>& rows) {
    for (const auto& row : rows) store.Insert(handle, row);
  }

  // Rows per label, the label's blanks trimmed.
  std::map<std::string, int> RowsPerLabel() {
    // Counts do not depend on the order of the walk, so no index is selected first.
    std::map<std::string, int> counts;
    CatalogueRecord row;
    for (store.MoveFirst(handle); !store.EndOfTable(handle); store.MoveNext(handle)) {
      store.Retrieve(handle, row);
      std::string label = row.CDISKLABEL.str();
      ++counts[label.substr(0, label.find_last_not_of(' ') + 1)];
    }
    return counts;
  }

  testing::TempDirectory directory;
  KeyedTableStore store;
  int16_t handle = 1;
};

TEST_F(ReplaceDiskRowsTest, OldRowsGoNewRowsComeOtherDisksStayAndProgressFollowsTheSteps) {
  Insert(Disk("OLD", 50));
  Insert(Disk("KEEP", 50));
  Insert(Disk("OLDER", 3));  // a longer label that begins with the same letters
  std::vector<std::string> steps;
  // Each step notes the row count at the moment it is called, which shows where in the replacement
  // it comes.
  ReplaceProgress progress{[&] { steps.push_back("deleting, " + std::to_string(store.RowCount(handle))); },
                           [&] { steps.push_back("adding, " + std::to_string(store.RowCount(handle))); }};

  EXPECT_TRUE(ReplaceDiskRows(store, handle, "OLD", Disk("OLD", 4), progress));
  // At first there are 51 + 51 + 4 = 106 rows. The adding step comes after the 51 old ones are
  // gone, at 55, and before the first new one is in.
  EXPECT_EQ(steps, (std::vector<std::string>{"deleting, 106", "adding, 55"}));
  EXPECT_EQ(RowsPerLabel(), (std::map<std::string, int>{{"KEEP", 51}, {"OLD", 5}, {"OLDER", 4}}));

  steps.clear();
  // False means that the label had no rows before. The deleting step is then left out, and adding
  // starts from 51 + 5 + 4 = 60 rows.
  EXPECT_FALSE(ReplaceDiskRows(store, handle, "NEW", Disk("NEW", 1), progress));
  EXPECT_EQ(steps, (std::vector<std::string>{"adding, 60"}));
  EXPECT_EQ(RowsPerLabel(), (std::map<std::string, int>{{"KEEP", 51}, {"NEW", 2}, {"OLD", 5}, {"OLDER", 4}}));
}

// A disk that holds nothing keeps no rows at all, not even a free-space row.
TEST_F(ReplaceDiskRowsTest, EmptyDiskRemovesTheOldRowsAndAddsNone) {
  Insert(Disk("OLD", 2));
  bool adding = false;
  // The first callback is left empty, which the function has to accept. With no rows to insert,
  // the adding step must not be reported either.
  EXPECT_TRUE(ReplaceDiskRows(store, handle, "OLD", {}, {{}, [&] { adding = true; }}));
  EXPECT_FALSE(adding);
  EXPECT_EQ(store.RowCount(handle), 0);
}

TEST_F(ReplaceDiskRowsTest, FailureOnTheWayKeepsTheOldRowsWhole) {
  Insert(Disk("OLD", 20));
  // Thrown from the adding step, when the old rows are already deleted inside the transaction, so
  // the 21 rows can be there afterwards only through a rollback.
  auto fail = [] { throw std::runtime_error("stopped"); };
  EXPECT_THROW(ReplaceDiskRows(store, handle, "OLD", Disk("OLD", 3), {{}, fail}), std::runtime_error);
  EXPECT_EQ(RowsPerLabel(), (std::map<std::string, int>{{"OLD", 21}}));

  // A row the table refuses (a unique index over the names) fails the replacement half-way.
  store.CreateIndex(handle, "Unique", "CFILENAME", false);
  std::vector<CatalogueRecord> rows = Disk("OLD", 2);
  // The rows are now F0, F1, the free-space row and F0 again, so three inserts succeed before the
  // unique index refuses the fourth. The old F0 is no obstacle, being deleted first.
  rows.push_back(rows.front());
  EXPECT_THROW(ReplaceDiskRows(store, handle, "OLD", rows), StoreFailure);
  EXPECT_EQ(RowsPerLabel(), (std::map<std::string, int>{{"OLD", 21}}));
}

// The head is negative on purpose of range: SQLite integers are signed, and a 64-bit value with
// its top bit set has to come back unchanged.
DiskSource Source(const std::string& path) {
  return {path, 2049, 1234567, 1474560, 1700000000123456789, -42, "2026-03-07T14:05:09+01:00"};
}

// Looks through a connection of its own, so a table counts once it is committed. A failed prepare
// leaves the query null, and stepping that gives an error code and thus false.
bool HasTable(const std::string& database, const std::string& name) {
  testing::OtherConnection other(database);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(other.db(), ("SELECT 1 FROM sqlite_schema WHERE name = '" + name + "'").c_str(), -1, &query,
                     nullptr);
  const bool found = sqlite3_step(query) == SQLITE_ROW;
  sqlite3_finalize(query);
  return found;
}

TEST_F(ReplaceDiskRowsTest, TheSourceRowComesAfterTheRowsAndAnEmptyDiskLosesIt) {
  // Inserted straight through the store, past ReplaceDiskRows, so the database has rows but no
  // DiskSources table yet.
  Insert(Disk("OLD", 3));
  // A catalogue of an earlier build is read as it is, and gets the table at the first write.
  EXPECT_FALSE(ReadDiskSource(store, handle, Padded("OLD")));
  EXPECT_TRUE(ReadDiskSources(store, handle).empty());
  // Both reads above must answer with nothing and leave the schema alone.
  EXPECT_FALSE(HasTable(directory.File("dorv-db2.mdb"), "DiskSources"));

  // The byte 0xFF cannot occur in valid UTF-8. A path is a string of bytes and has to survive the
  // round trip without conversion.
  const DiskSource old_source = Source("/shelf/old.img"), keep_source = Source("/shelf/keep \xff.img");
  ReplaceDiskRows(store, handle, Padded("OLD"), Disk(Padded("OLD"), 2), {}, &old_source);
  ReplaceDiskRows(store, handle, Padded("KEEP"), Disk(Padded("KEEP"), 1), {}, &keep_source);
  auto read = ReadDiskSource(store, handle, Padded("OLD"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->path, old_source.path);
  EXPECT_EQ(std::tie(read->device, read->inode, read->size, read->mtime_ns, read->head, read->catalogued),
            std::tie(old_source.device, old_source.inode, old_source.size, old_source.mtime_ns, old_source.head,
                     old_source.catalogued));
  // All at once, each with its label and whether rows stand for it: a row another
  // writer left for a label without rows has none.
  ASSERT_EQ(testing::OtherConnection(directory.File("dorv-db2.mdb"))
                .Run("INSERT INTO DiskSources VALUES (CAST('GHOST      ' AS BLOB), X'2F67', 1, 2, 3, 4, NULL, 'x')"),
            SQLITE_OK);
  // Keyed by the padded label. GHOST has the path X'2F67', which is "/g", and has_rows is false
  // because no catalogue row bears its label.
  std::map<std::string, std::pair<std::string, bool>> all;
  for (const LabelledSource& row : ReadDiskSources(store, handle)) all[row.label] = {row.source.path, row.has_rows};
  EXPECT_EQ(all, (std::map<std::string, std::pair<std::string, bool>>{{Padded("GHOST"), {"/g", false}},
                                                                      {Padded("KEEP"), {keep_source.path, true}},
                                                                      {Padded("OLD"), {old_source.path, true}}}));

  // Catalogued again without a source (a disk with no files): the old row goes too.
  ReplaceDiskRows(store, handle, Padded("OLD"), {});
  EXPECT_FALSE(ReadDiskSource(store, handle, Padded("OLD")));
  // Asserted before the next line dereferences the result; removing OLD must not touch the source
  // of another disk.
  ASSERT_TRUE(ReadDiskSource(store, handle, Padded("KEEP")));
  EXPECT_EQ(ReadDiskSource(store, handle, Padded("KEEP"))->path, keep_source.path);
}

// Whoever changes a disk's rows, its source row no longer stands for them; other
// disks keep theirs.
TEST_F(ReplaceDiskRowsTest, AnotherWritersChangeToALabelsRowsDropsItsSourceRow) {
  const std::string label = Padded("DISK1"), other_label = Padded("DISK2");
  // Four ways to disturb DISK1: a row added with the label as a blob, one with the label as text,
  // one row deleted, and one moved to another label. The text form matters because SQLite does not
  // treat a text and a blob of the same bytes as equal.
  const char* changes[] = {
      "INSERT INTO CatTable2 (CDISKLABEL, CFILENAME) VALUES (CAST('DISK1      ' AS BLOB), x'00')",
      "INSERT INTO CatTable2 (CDISKLABEL, CFILENAME) VALUES ('DISK1      ', 'AS TEXT')",
      "DELETE FROM CatTable2 WHERE rowid = (SELECT min(rowid) FROM CatTable2 WHERE CDISKLABEL = "
      "CAST('DISK1      ' AS BLOB))",
      "UPDATE CatTable2 SET CDISKLABEL = CAST('DISK3      ' AS BLOB) WHERE rowid = (SELECT min(rowid) FROM "
      "CatTable2 WHERE CDISKLABEL = CAST('DISK1      ' AS BLOB))",
  };
  const DiskSource source = Source("/shelf/disk.img");
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    // Run anew in each round, since the change before has dropped the source row of DISK1. DISK2
    // is the control that must keep its own.
    ReplaceDiskRows(store, handle, label, Disk(label, 2), {}, &source);
    ReplaceDiskRows(store, handle, other_label, Disk(other_label, 2), {}, &source);
    {
      // A plain connection knows nothing of the store's code, so whatever drops the source row has
      // to live in the database itself, as triggers do.
      testing::OtherConnection other(directory.File("dorv-db2.mdb"));
      ASSERT_EQ(other.Run(change), SQLITE_OK) << sqlite3_errmsg(other.db());
    }
    EXPECT_FALSE(ReadDiskSource(store, handle, label));
    EXPECT_TRUE(ReadDiskSource(store, handle, other_label));
  }
}

// Triggers dropped by another tool are made anew at the next write, and the rows
// written meanwhile, which nothing kept true, go.
TEST_F(ReplaceDiskRowsTest, TriggersAnotherToolDroppedComeBackAndTheirRowsGo) {
  const DiskSource source = Source("/shelf/disk.img");
  ReplaceDiskRows(store, handle, Padded("DISK1"), Disk(Padded("DISK1"), 2), {}, &source);
  {
    testing::OtherConnection other(directory.File("dorv-db2.mdb"));
    ASSERT_EQ(other.Run("DROP TRIGGER DiskSourcesDelete"), SQLITE_OK);
  }
  // Writing DISK2 restores the missing trigger. DISK1 loses its source row although its rows are
  // unchanged, because a deletion in between would have gone unnoticed.
  ReplaceDiskRows(store, handle, Padded("DISK2"), Disk(Padded("DISK2"), 2), {}, &source);
  EXPECT_FALSE(ReadDiskSource(store, handle, Padded("DISK1")));
  EXPECT_TRUE(ReadDiskSource(store, handle, Padded("DISK2")));
  testing::OtherConnection other(directory.File("dorv-db2.mdb"));
  // Proves that the restored trigger works: a deletion by the other connection takes the source
  // row of DISK2 with it.
  ASSERT_EQ(other.Run("DELETE FROM CatTable2 WHERE CDISKLABEL = CAST('DISK2      ' AS BLOB)"), SQLITE_OK);
  EXPECT_FALSE(ReadDiskSource(store, handle, Padded("DISK2")));
}

TEST_F(ReplaceDiskRowsTest, AMovedSourceGetsItsPathAndTheLabelsRowsAreSeen) {
  const DiskSource source = Source("/shelf/disk.img");
  EXPECT_FALSE(LabelHasRows(store, handle, "DISK1"));
  UpdateDiskSourcePath(store, handle, "DISK1", "/nowhere");  // no table yet: nothing
  ReplaceDiskRows(store, handle, Padded("DISK1"), Disk(Padded("DISK1"), 2), {}, &source);
  EXPECT_TRUE(LabelHasRows(store, handle, "DISK1"));
  // DISK is only the beginning of DISK1, so the label must be compared whole.
  EXPECT_FALSE(LabelHasRows(store, handle, "DISK"));
  UpdateDiskSourcePath(store, handle, "DISK1", "/moved/disk \xff.img");
  auto read = ReadDiskSource(store, handle, Padded("DISK1"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->path, "/moved/disk \xff.img");
  // Just the path is rewritten. The other source fields stay, and so do the 2 + 1 catalogue rows,
  // since a change to DiskSources must not count as a change to the disk.
  EXPECT_EQ(read->inode, source.inode);
  EXPECT_EQ(RowsPerLabel()["DISK1"], 3);
}


// What another reader sees of a batch: nothing before a commit, whole disks after.
int64_t CommittedRows(const std::string& database) {
  // A separate connection does not see the batch's open transaction. The result is -1 if the query
  // fails, which cannot be mistaken for an empty table.
  testing::OtherConnection other(database);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(other.db(), "SELECT count(*) FROM CatTable2", -1, &query, nullptr);
  const int64_t rows = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : -1;
  sqlite3_finalize(query);
  return rows;
}

TEST_F(ReplaceDiskRowsTest, ABatchCommitsWholeDisksWhenDueAndRollsBackTheRest) {
  const std::string database = directory.File("dorv-db2.mdb");
  const DiskSource source = Source("/shelf/disk.img");
  {
    // With an interval of one hour the batch does not become due during the test, so what is
    // committed here comes from Finish.
    DiskBatch batch(store, handle, std::chrono::hours(1));
    batch.Replace(Padded("DISK1"), Disk(Padded("DISK1"), 2), source);
    batch.Replace(Padded("DISK2"), Disk(Padded("DISK2"), 1), source);
    EXPECT_FALSE(batch.CommitIfDue());
    EXPECT_EQ(batch.pending(), 2u);
    // Two disks are pending, and another reader still sees none of their rows.
    EXPECT_EQ(CommittedRows(database), 0);
    batch.Finish();
    EXPECT_EQ(batch.pending(), 0u);
    // 3 rows for DISK1 and 2 for DISK2, the free-space rows included.
    EXPECT_EQ(CommittedRows(database), 5);
    EXPECT_TRUE(HasTable(database, "SearchChunks"));
    // Not finished: dropped with the batch.
    batch.Replace(Padded("DISK3"), Disk(Padded("DISK3"), 4), source);
  }
  EXPECT_EQ(CommittedRows(database), 5);
  EXPECT_EQ(RowsPerLabel(), (std::map<std::string, int>{{"DISK1", 3}, {"DISK2", 2}}));

  // With no interval, the batch is due as soon as something is open in it.
  DiskBatch due(store, handle, std::chrono::milliseconds(0));
  due.Replace(Padded("DISK1"), Disk(Padded("DISK1"), 0), source);
  // A path change joins the same transaction as the replaced rows and is committed with them.
  due.UpdateSourcePath(Padded("DISK2"), "/moved.img");
  EXPECT_TRUE(due.CommitIfDue());
  EXPECT_FALSE(due.CommitIfDue());  // nothing open
  // DISK1 shrinks from 3 rows to its free-space row, and DISK2 keeps 2, which makes 3.
  EXPECT_EQ(CommittedRows(database), 3);
  EXPECT_EQ(ReadDiskSource(store, handle, Padded("DISK2"))->path, "/moved.img");
  EXPECT_EQ(ReadDiskSource(store, handle, Padded("DISK1"))->path, source.path);
}

}  // namespace
}  // namespace dorv::store

namespace dorv::store {
namespace {

// Describes the same file as Source, in the form the platform reports. The head is unsigned here,
// so -42 is cast to the value with the same bits.
platform::SourceFacts Facts(const std::string& path) {
  platform::SourceFacts facts;
  facts.path = path;
  facts.device_id = 2049;
  facts.inode = 1234567;
  facts.size = 1474560;
  facts.mtime_ns = 1700000000123456789;
  facts.head = static_cast<uint64_t>(-42);
  return facts;
}

TEST(MatchSourceTest, PathOrAMovedFilesIdentityMakesTheSameSourceAndADeviceNever) {
  const DiskSource recorded = SourceRowOf(Facts("/shelf/disk.img"), "2026-03-07T14:05:09+01:00");
  struct Case {
    const char* what;
    void (*change)(platform::SourceFacts&);
    // The two answers are independent: match says whether it is the same source, unchanged whether
    // its content can be taken as the same. A renamed file with a new time is kMoved but changed,
    // while a faithful copy on another device is kMoved and unchanged.
    SourceMatch match;
    bool unchanged;
  };
  // A file at the recorded path matches whatever else differs. Elsewhere, the same device and
  // inode reveal a rename, and an equal size, time and head reveal a copy; without a head a copy
  // is not recognised. A device is kOther even at the recorded path.
  const Case cases[] = {
      {"as it was", [](platform::SourceFacts&) {}, SourceMatch::kSamePath, true},
      {"rewritten in place", [](platform::SourceFacts& f) { f.mtime_ns += 1; f.inode = 9; f.head = 7; },
       SourceMatch::kSamePath, false},
      {"grown", [](platform::SourceFacts& f) { f.size += 512; }, SourceMatch::kSamePath, false},
      {"renamed", [](platform::SourceFacts& f) { f.path = "/shelf/other.img"; f.mtime_ns += 1; },
       SourceMatch::kMoved, false},
      {"copied elsewhere", [](platform::SourceFacts& f) { f.path = "/usb/disk.img"; f.device_id = 7; f.inode = 8; },
       SourceMatch::kMoved, true},
      {"copied, content differs", [](platform::SourceFacts& f) { f.path = "/usb/disk.img"; f.inode = 8; f.head = 1; },
       SourceMatch::kOther, false},
      {"copied, no head", [](platform::SourceFacts& f) { f.path = "/usb/disk"; f.inode = 8; f.head.reset(); },
       SourceMatch::kOther, false},
      {"a device at the path", [](platform::SourceFacts& f) { f.device = true; f.size = 0; f.head.reset(); },
       SourceMatch::kOther, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built afresh for each case, so that one change does not carry over into the next.
    platform::SourceFacts now = Facts("/shelf/disk.img");
    c.change(now);
    EXPECT_EQ(MatchSource(recorded, now), c.match);
    EXPECT_EQ(SourceUnchanged(recorded, now), c.unchanged);
  }
}

}  // namespace
}  // namespace dorv::store

