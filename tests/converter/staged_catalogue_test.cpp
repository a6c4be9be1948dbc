/*
 * Exercises the staging of a catalogue: StagedCatalogue claims a file beside the final path, the
 * test writes into it, and Publish either gives it the final name or returns false and leaves the
 * taker alone. RemoveAbandonedStagedFiles works on the same names: the final name, a marker, a pid
 * and an optional counter or journal suffix. The tests compare the directory's whole listing, so a
 * stray file fails them too.
 */
#include "converter/staged_catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_directory.h"

namespace dorv::converter {
namespace {

using testing::ReadWholeFile;
using testing::WriteWholeFile;

class StagedCatalogueTest : public ::testing::Test {
 protected:
  std::vector<std::string> Files() const { return directory.Names(); }

  // Must stay first: both paths below are initialised from it, in declaration order.
  testing::TempDirectory directory;
  std::string final_path = directory.File("DORV-DB2.MDB");
  std::string staged_prefix = final_path + ".unfinished-conversion-";
};

TEST_F(StagedCatalogueTest, PublishGivesTheFileTheFinalNameAndLeavesNothingElse) {
  {
    StagedCatalogue staged(final_path);
    EXPECT_EQ(staged.path(), staged_prefix + std::to_string(getpid()));
    EXPECT_EQ(std::filesystem::file_size(staged.path()), 0u);
    WriteWholeFile(staged.path(), "complete");
    EXPECT_TRUE(staged.Publish());
  }
  // Read after the block, so the destructor has run and must not have removed the published file.
  EXPECT_EQ(ReadWholeFile(final_path), "complete");
  EXPECT_EQ(Files(), std::vector<std::string>{"DORV-DB2.MDB"});
}

TEST_F(StagedCatalogueTest, PublishLeavesAFinalNameTakenUnderAnySpellingAsItWas) {
  // A trailing slash asks for a folder: "Dorv-Db2.Mdb/" becomes a directory named "Dorv-Db2.Mdb".
  const char* takers[] = {"DORV-DB2.MDB", "dorv-db2.mdb", "Dorv-Db2.Mdb/"};
  for (const char* taker : takers) {
    SCOPED_TRACE(taker);
    std::string name = taker;
    bool folder = name.ends_with('/');
    if (folder) name.pop_back();
    {
      StagedCatalogue staged(final_path);
      WriteWholeFile(staged.path(), "converted");
      // The name is taken only after staging began, so Publish has to notice it by itself.
      if (folder) {
        std::filesystem::create_directory(directory.File(name));
      } else {
        WriteWholeFile(directory.File(name), "theirs");
      }
      EXPECT_TRUE(CatalogueNameTaken(final_path));
      EXPECT_FALSE(staged.Publish());
      EXPECT_TRUE(std::filesystem::exists(staged.path()));
    }
    // The refused staged file outlives Publish but not its object: only the taker is left here.
    EXPECT_EQ(Files(), std::vector<std::string>{name});
    if (!folder) {
      EXPECT_EQ(ReadWholeFile(directory.File(name)), "theirs");
    }
    std::filesystem::remove(directory.File(name));
  }
}

TEST_F(StagedCatalogueTest, CleanUpRemovesOnlyAbandonedStagedFilesAndTheirJournals) {
  StagedCatalogue running(final_path);
  WriteWholeFile(running.path(), "in progress");
  const std::string running_name = std::filesystem::path(running.path()).filename().string();
  // "5-journal" has no staged file beside it and must go all the same.
  for (const char* abandoned : {"99999", "99999-journal", "7-2", "5-journal"}) {
    WriteWholeFile(staged_prefix + abandoned, "left by a kill");
  }
  // Nothing of ours: other names, another spelling, a FIFO (opening it must not
  // wait), a link to a file elsewhere.
  for (const char* other : {"x", "", "12-", "12-journal-2"}) WriteWholeFile(staged_prefix + other, "other");
  WriteWholeFile(directory.File("dorv-db2.mdb.unfinished-conversion-4"), "other");
  WriteWholeFile(final_path, "final");
  ASSERT_EQ(mkfifo((staged_prefix + "3").c_str(), 0644), 0);
  testing::TempDirectory elsewhere;
  WriteWholeFile(elsewhere.File("target"), "target");
  std::filesystem::create_symlink(elsewhere.File("target"), staged_prefix + "8");

  RemoveAbandonedStagedFiles(final_path);

  std::vector<std::string> expected = {"DORV-DB2.MDB",
                                       "DORV-DB2.MDB.unfinished-conversion-",
                                       "DORV-DB2.MDB.unfinished-conversion-12-",
                                       "DORV-DB2.MDB.unfinished-conversion-12-journal-2",
                                       "DORV-DB2.MDB.unfinished-conversion-3",
                                       "DORV-DB2.MDB.unfinished-conversion-8",
                                       "DORV-DB2.MDB.unfinished-conversion-x",
                                       "dorv-db2.mdb.unfinished-conversion-4",
                                       running_name};
  // running_name holds the pid, so its place is known only at run time: pid 2100 sorts before the
  // name ending in 3, pid 4100 after it.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
  EXPECT_EQ(ReadWholeFile(running.path()), "in progress");
  EXPECT_EQ(ReadWholeFile(elsewhere.File("target")), "target");
}

// A pid comes round again: the name of a dead owner is taken over, its journal
// with it, and two staged files of one process get names of their own.
TEST_F(StagedCatalogueTest, NameOfADeadOwnerIsTakenOverAndALiveOnesIsNot) {
  const std::string own = staged_prefix + std::to_string(getpid());
  // The stale file bears this very process's pid, which is alive, so a running pid alone does not
  // prove that a name is in use.
  WriteWholeFile(own, "stale pages");
  WriteWholeFile(own + "-journal", "stale journal");
  StagedCatalogue first(final_path);
  EXPECT_EQ(first.path(), own);
  EXPECT_EQ(std::filesystem::file_size(own), 0u);
  // SQLite could roll a leftover journal back into the new file that has taken the name.
  EXPECT_FALSE(std::filesystem::exists(own + "-journal"));
  // first still holds the plain name, so the counter starts at 2.
  StagedCatalogue second(final_path);
  EXPECT_EQ(second.path(), own + "-2");
}

}  // namespace
}  // namespace dorv::converter
