// Each store failure ends the program through its frame: one line on standard
// error naming the database file and SQLite's message, exit code 1, and nothing of
// the catalogue lost. CI runs as root, so the failures are made in child processes
// that drop privileges or limit the file size.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "console/program_main.h"
#include "store/catalogue_record.h"
#include "store/keyed_table.h"
#include "tests/support/fake_console.h"
#include "tests/support/temp_directory.h"

namespace dorv::store {
namespace {

using testing::TempDirectory;

class StoreFailureTest : public ::testing::Test {
 protected:
  // The fast style forks from the current state. The threadsafe style would start the test again
  // in the child, with its setup and a temporary directory of its own.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

// The store's work inside the program frame, as a program runs it; the exit code.
int RunInProgram(const std::function<void(KeyedTableStore&)>& work) {
  testing::FakeConsole fake;
  KeyedTableStore store;
  // Registered before the work starts, so that the frame can close the store when a failure ends
  // the program.
  fake.console.AddCloser([&] { store.CloseAll(); });
  return console::RunInFrame(fake.console, "dorv", [&](console::Console&, int16_t&) { work(store); });
}

std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    // Paths go into a regular expression, where a dot would match any character: "new.mdb" becomes
    // "new\.mdb".
    if (std::string_view(".[]()*+?^$|{}\\").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The one line the frame writes: "dorv: <file>: <message>".
std::string ReportFor(const std::string& path, const std::string& message_pattern) {
  // The anchors rule out further output around the line. The parentheses keep alternatives such as
  // "a|b" inside the message, instead of splitting the whole pattern.
  return "^dorv: " + Escaped(path) + ": (" + message_pattern + ")\n$";
}

CatalogueRecord Row(std::string_view label, std::string_view name) {
  CatalogueRecord record;
  record.CDISKLABEL = label;
  record.CFILENAME = name;
  record.CFILEDESC = "a description";
  return record;
}

void MakeCatalogue(const std::string& path, int rows) {
  KeyedTableStore store;
  store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1);
  store.CreateIndex(1, "VolName", "CDiskLabel", true);
  // One transaction around the inserts makes them a single commit instead of one for each row.
  Transaction transaction(store, 1);
  for (int i = 0; i < rows; ++i) store.Insert(1, Row("KEPT", std::to_string(i)));
  transaction.Commit();
}

int32_t RowsIn(const std::string& path) {
  KeyedTableStore store;
  store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1);
  return store.RowCount(1);
}

void OpenAndInsert(KeyedTableStore& store, const std::string& path) {
  // The open and the insert are both inside the work under test, as either may be the step that
  // fails.
  int16_t handle = store.NextHandle();
  store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), handle);
  store.Insert(handle, Row("NEW", "FILE"));
}

void DropPrivileges() {
  if (geteuid() != 0) return;
  // The group goes first, because after setuid the process may no longer change it. Exit code 3
  // differs from the expected 1, so a failed drop is not taken for a store failure.
  if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(3);
}

void LimitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of ending the process
  // Sets the soft and the hard limit. This is called inside EXPECT_EXIT, so it binds the child and
  // not the test process.
  rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(StoreFailureTest, FileThatIsNotADatabase) {
  TempDirectory directory;
  std::string path = directory.File("dorv-db2.mdb");
  std::string text(4096, 'x');
  testing::WriteWholeFile(path, text);
  EXPECT_EXIT(std::exit(RunInProgram([&](KeyedTableStore& store) { OpenAndInsert(store, path); })),
              ::testing::ExitedWithCode(1), ReportFor(path, "file is not a database"));
  // The foreign file must be refused without a byte of it being changed.
  EXPECT_EQ(testing::ReadWholeFile(path), text);
}

TEST_F(StoreFailureTest, DirectoryThatCannotBeWritten) {
  TempDirectory directory;
  std::string existing = directory.File("dorv-db2.mdb");
  MakeCatalogue(existing, 3);
  std::string before = testing::ReadWholeFile(existing);
  // Nothing can be created in the directory now, neither a new database nor the journal SQLite
  // needs beside an existing one. Root would pass over these permissions, hence DropPrivileges in
  // the children.
  ASSERT_EQ(chmod(directory.path().c_str(), 0555), 0);

  std::string fresh = directory.File("new.mdb");
  EXPECT_EXIT((DropPrivileges(), std::exit(RunInProgram([&](KeyedTableStore& store) { OpenAndInsert(store, fresh); }))),
              ::testing::ExitedWithCode(1), ReportFor(fresh, "unable to open database file"));
  EXPECT_EXIT(
      (DropPrivileges(), std::exit(RunInProgram([&](KeyedTableStore& store) { OpenAndInsert(store, existing); }))),
      ::testing::ExitedWithCode(1),
      ReportFor(existing, "attempt to write a readonly database|unable to open database file"));
  EXPECT_EQ(testing::ReadWholeFile(existing), before);
}

TEST_F(StoreFailureTest, FullDisk) {
  TempDirectory directory;
  std::string path = directory.File("dorv-db2.mdb");
  MakeCatalogue(path, 100);
  auto fill = [&](KeyedTableStore& store) {
    store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1);
    Transaction transaction(store, 1);
    // The descriptions alone, at 200 bytes a row, come to about 10 MB, far past the limit of
    // 262,144 bytes.
    for (int i = 0; i < 50000; ++i) store.Insert(1, Row("FULL", std::to_string(i)));
    transaction.Commit();
  };
  EXPECT_EXIT((LimitFileSize(256 * 1024), std::exit(RunInProgram(fill))), ::testing::ExitedWithCode(1),
              ReportFor(path, "database or disk is full|disk I/O error"));
  // Counted in the parent, which has no limit; the unfinished transaction must leave the 100
  // earlier rows and none of its own.
  EXPECT_EQ(RowsIn(path), 100);
}

// A second copy holds the write lock: the store waits its 5 seconds, then reports.
TEST_F(StoreFailureTest, DatabaseLockedBySecondCopy) {
  TempDirectory directory;
  std::string path = directory.File("dorv-db2.mdb");
  MakeCatalogue(path, 1);

  // Forks a process that takes the write lock and returns once the lock is held. A negative time
  // means that it is held until the process is killed.
  auto start_holder = [&](int hold_ms) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
      KeyedTableStore store;
      store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1);
      Transaction transaction(store, 1);
      store.Insert(1, Row("HOLDER", "X"));
      char byte = 1;
      // Sent after the insert, when the lock is certainly taken; the parent waits for this byte.
      if (write(ready[1], &byte, 1) != 1) std::_Exit(2);
      if (hold_ms < 0) pause();
      usleep(static_cast<useconds_t>(hold_ms) * 1000);
      transaction.Commit();
      // Leaves without returning into the test, which the parent is running as well.
      std::_Exit(0);
    }
    // Closed before the read, so that a holder that dies early gives end of file instead of a wait
    // without end.
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    return holder;
  };

  // Held for a moment: the store waits and then writes.
  pid_t holder = start_holder(500);
  {
    KeyedTableStore store;
    OpenAndInsert(store, path);
  }
  int status = 0;
  waitpid(holder, &status, 0);
  // One row from the start, one from the holder and one from the store that waited for it.
  EXPECT_EQ(RowsIn(path), 3);

  holder = start_holder(-1);
  EXPECT_EXIT(std::exit(RunInProgram([&](KeyedTableStore& store) { OpenAndInsert(store, path); })),
              ::testing::ExitedWithCode(1), ReportFor(path, "database is locked"));
  kill(holder, SIGKILL);
  waitpid(holder, &status, 0);
  // Still 3: the killed holder did not commit its second row, and the store that gave up wrote
  // nothing.
  EXPECT_EQ(RowsIn(path), 3);
}

}  // namespace
}  // namespace dorv::store
