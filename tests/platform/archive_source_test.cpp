// Drives over archives and compressed images: fixtures made here from mkfs.fat and
// mtools images with Debian's archivers, and archives laid out by hand for what
// no tool writes: hostile names and code page 437 names.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_file_search.h"
#include "platform/drive_table.h"
#include "platform/volume.h"
#include "tests/support/archive_writer.h"
#include "tests/support/drive_options.h"
#include "tests/support/fat_image.h"

namespace dorv::platform {
namespace {

using testing::FatImage;
using testing::NoFloppies;
using testing::MustRun;
using testing::TempDirectory;
using testing::Member;
using testing::Tar;
using testing::Lzh;
using testing::StoredZip;

DriveTable TableFor(const std::string& sources, DriveTableOptions options = NoFloppies()) {
  return DriveTable(MapEnvironment({{"DORV_DRIVE_A", sources}}), std::move(options));
}

// The label's eleven bytes.
std::string Label(Volume& volume) {
  auto found = DosFileSearch(volume, "*.*", kAttrVolume).Next();
  return found ? std::string(found->name.begin(), found->name.end()) : "(none)";
}

// The root's names and sizes, "NAME.EXT 12" each, the label left out.
std::vector<std::string> Root(Volume& volume) {
  std::vector<std::string> names;
  DosFileSearch search(volume, "*.*", 0x37);
  while (auto entry = search.Next()) names.push_back(DottedName(entry->name) + " " + std::to_string(entry->size));
  return names;
}

std::string Sh(const std::string& command) { return MustRun({"/bin/sh", "-c", command}); }

class ArchiveSource : public ::testing::Test {
 protected:
  // A 1.44 MB floppy with a file and a description file.
  FatImage Floppy(const std::string& name, const std::string& label) {
    FatImage image(dir_, name, 1440, {"-C"});
    image.Label(label);
    image.Copy("README.TXT", "read me\r\n");
    image.Copy("DESCRIPT.ION", "readme.txt The read-me file\r\n");
    return image;
  }

  std::optional<SourceFault> FaultOf(DriveTable& table) {
    auto source = table.CurrentSource('A');
    return source ? source->fault : std::nullopt;
  }

  TempDirectory dir_;
};

TEST_F(ArchiveSource, AZipOfTwoImagesIsTwoDisksInTheChangerInTheArchivesOrder) {
  Floppy("b.img", "SECOND");
  Floppy("a.img", "FIRST");
  Floppy("c.img", "THIRD");
  Sh("cd " + dir_.path() + " && zip -q two.zip b.img a.img");
  DriveTable table = TableFor(dir_.File("two.zip") + ":" + dir_.File("c.img"));
  // Listed before it is read, as a shelf run does: the image's own facts already.
  auto facts = table.Source('A', SourceHead::kSkipped);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->path, dir_.File("two.zip") + "/b.img");
  EXPECT_EQ(facts->entry, "b.img");
  EXPECT_EQ(table.changer('A')->size(), 3u);
  auto volume = table.Open('A');
  ASSERT_TRUE(volume);
  EXPECT_EQ(Label(*volume), "SECOND     ");
  EXPECT_EQ(table.Open('A'), volume);  // inflated once while it is in the drive
  EXPECT_EQ(Root(*volume), (std::vector<std::string>{"README.TXT 9", "DESCRIPT.ION 29"}));
  table.NextDisk('A');
  ASSERT_TRUE(table.Open('A'));
  EXPECT_EQ(Label(*table.Open('A')), "FIRST      ");
  EXPECT_EQ(table.Source('A')->path, dir_.File("two.zip") + "/a.img");
  ReadSourceHead(*facts);
  EXPECT_TRUE(facts->head);  // of the archive file
  table.NextDisk('A');
  EXPECT_EQ(Label(*table.Open('A')), "THIRD      ");
  EXPECT_EQ(table.Source('A')->entry, "");
  table.NextDisk('A');
  EXPECT_FALSE(table.Open('A'));
}

TEST_F(ArchiveSource, EachKindOfArchiveOrCompressedFileGivesTheImageItHolds) {
  Floppy("disk.img", "KEPT");
  const std::string in = "cd " + dir_.path() + " && ";
  Sh(in + "7z a -bd -bso0 disk.7z disk.img && gzip -k disk.img && xz -k disk.img && tar -czf disk.tar.gz disk.img");
  // An lz4 frame of a blank floppy looks like a FAT of a disk from before boot
  // sectors carried a BPB: the archive's signature wins.
  Sh(in + "bzip2 -k disk.img && zstd -q -k disk.img && lz4 -q disk.img disk.img.lz4 && lzma -k disk.img");
  for (const char* name : {"disk.7z", "disk.img.gz", "disk.img.xz", "disk.tar.gz", "disk.img.bz2", "disk.img.zst",
                           "disk.img.lz4", "disk.img.lzma"}) {
    DriveTable table = TableFor(dir_.File(name));
    auto volume = table.Open('A');
    ASSERT_TRUE(volume) << name;
    EXPECT_EQ(Label(*volume), "KEPT       ") << name;
    EXPECT_EQ(Root(*volume), (std::vector<std::string>{"README.TXT 9", "DESCRIPT.ION 29"})) << name;
  }
}

TEST_F(ArchiveSource, ACdImageInAZipIsTheCd) {
  std::filesystem::create_directory(dir_.File("cd"));
  testing::WriteWholeFile(dir_.File("cd/README.TXT"), "read me\r\n");
  Sh("cd " + dir_.path() + " && genisoimage -quiet -J -R -V TOOLSCD -o tools.iso cd && zip -q cd.zip tools.iso");
  DriveTable table = TableFor(dir_.File("cd.zip"));
  auto volume = table.Open('A');
  ASSERT_TRUE(volume);
  EXPECT_EQ(Label(*volume), "TOOLSCD    ");
  EXPECT_EQ(Root(*volume), (std::vector<std::string>{"README.TXT 9"}));
  EXPECT_EQ(table.Source('A')->entry, "tools.iso");
}

TEST_F(ArchiveSource, NothingFromAnArchiveIsEverWritten) {
  Floppy("disk.img", "KEPT");
  // The lz4 frame's bytes would pass for a FAT from before boot sectors had a BPB.
  Sh("cd " + dir_.path() + " && zip -q disk.zip disk.img && lz4 -q disk.img disk.img.lz4");
  for (const char* name : {"disk.zip", "disk.img.lz4"}) {
    const std::vector<uint8_t> before = testing::ReadBytes(dir_.File(name));
    DriveTable table = TableFor(dir_.File(name));
    auto volume = table.Open('A', DeviceAccess::kReadWrite);
    ASSERT_TRUE(volume) << name;
    EXPECT_TRUE(volume->LabelNeverWritten()) << name;
    EXPECT_FALSE(volume->WriteVolumeLabel(ShortName{'N', 'E', 'W', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 0x2821, 0));
    EXPECT_EQ(Label(*table.Open('A')), "KEPT       ") << name;
    EXPECT_EQ(testing::ReadBytes(dir_.File(name)), before) << name;
  }
}

TEST_F(ArchiveSource, WhatCannotBeReadIsNotReadyWithItsReason) {
  Floppy("disk.img", "KEPT");
  const std::string in = "cd " + dir_.path() + " && ";
  Sh(in + "zip -q -P secret locked.zip disk.img && zip -q plain.zip disk.img && gzip -k disk.img");
  // Cut inside the image's data.
  Sh(in + "head -c $(($(stat -c %s plain.zip) / 2)) plain.zip > cut.zip");
  Sh(in + "head -c $(($(stat -c %s disk.img.gz) / 2)) disk.img.gz > cut.img.gz");
  Sh(in + "echo 'no disk here' > note.txt && gzip -k note.txt && : > empty.img");
  // The image's deflate data overwritten from its start on.
  std::vector<uint8_t> damaged = testing::ReadBytes(dir_.File("plain.zip"));
  for (size_t at = 30 + 7; at < 30 + 7 + 64; ++at) damaged[at] ^= 0x5A;
  testing::WriteBytes(dir_.File("damaged.zip"), damaged);
  // A RAR 4 marker and a main header with the solid flag: nothing else is read.
  testing::WriteBytes(dir_.File("solid.rar"), {'R', 'a', 'r', '!', 0x1a, 0x07, 0x00, 0xcf, 0x90, 0x73, 0x08, 0x00,
                                               0x0d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  struct Case {
    const char* name;
    SourceFault::Kind kind;
    std::vector<std::string> reasons;  // any of these
  };
  const Case cases[] = {
      {"locked.zip", SourceFault::Kind::kRefused, {"encrypted"}},
      {"solid.rar", SourceFault::Kind::kRefused, {"solid RAR archive"}},
      {"cut.zip", SourceFault::Kind::kRefused, {"truncated archive", "damaged archive"}},
      {"cut.img.gz", SourceFault::Kind::kRefused, {"truncated archive", "damaged archive"}},
      {"damaged.zip", SourceFault::Kind::kRefused, {"damaged archive", "damaged data"}},
      {"note.txt.gz", SourceFault::Kind::kNotFat, {""}},
      {"note.txt", SourceFault::Kind::kNotFat, {""}},
      {"empty.img", SourceFault::Kind::kNotFat, {""}},
  };
  for (const Case& c : cases) {
    DriveTable table = TableFor(dir_.File(c.name));
    EXPECT_FALSE(table.Open('A')) << c.name;
    auto fault = FaultOf(table);
    ASSERT_TRUE(fault) << c.name;
    EXPECT_EQ(fault->kind, c.kind) << c.name << ": " << fault->reason;
    EXPECT_NE(std::find(c.reasons.begin(), c.reasons.end(), fault->reason), c.reasons.end())
        << c.name << ": " << fault->reason;
  }
}

// Garbled deflate data may still come out starting as a boot sector; wherever the
// damage lies, the second image is a disk that is not ready, or the archive is
// refused, never a disk gone without a word.
TEST_F(ArchiveSource, AnImageDamagedPastItsStartIsNotLostFromTheArchivesDisks) {
  Floppy("a.img", "FIRST");
  Floppy("b.img", "SECOND");
  Sh("cd " + dir_.path() + " && zip -q two.zip a.img b.img");
  const std::vector<uint8_t> whole = testing::ReadBytes(dir_.File("two.zip"));
  const std::string local = "PK\x03\x04";
  const size_t second = std::string(whole.begin(), whole.end()).find(local, 4);
  ASSERT_NE(second, std::string::npos);
  const size_t data = second + 30 + (whole[second + 26] | whole[second + 27] << 8) +
                      (whole[second + 28] | whole[second + 29] << 8);
  for (size_t at = data + 8; at < data + 400; ++at) {
    SCOPED_TRACE(at - data);
    std::vector<uint8_t> damaged = whole;
    for (size_t k = at; k < at + 16 && k < damaged.size(); ++k) damaged[k] = 'X';
    testing::WriteBytes(dir_.File("damaged.zip"), damaged);
    DriveTable table = TableFor(dir_.File("damaged.zip"));
    if (!table.Open('A')) {
      ASSERT_TRUE(FaultOf(table));
      EXPECT_EQ(FaultOf(table)->kind, SourceFault::Kind::kRefused);
      continue;
    }
    EXPECT_EQ(table.changer('A')->size(), 2u);
    if (table.changer('A')->size() != 2u) continue;
    table.NextDisk('A');
    if (auto volume = table.Open('A')) {
      EXPECT_EQ(Label(*volume), "SECOND     ");  // damage the check value did not see
    } else {
      ASSERT_TRUE(FaultOf(table));
      EXPECT_EQ(FaultOf(table)->reason, "damaged data");
      EXPECT_EQ(table.CurrentSource('A')->path, dir_.File("damaged.zip") + "/b.img");
    }
  }
}

TEST_F(ArchiveSource, AnImageTooLargeToInflateIsRefusedAndOneSpilledLeavesNoFile) {
  Floppy("disk.img", "KEPT");
  Sh("cd " + dir_.path() + " && zip -q disk.zip disk.img && gzip -k disk.img");
  for (const char* name : {"disk.zip", "disk.img.gz"}) {
    DriveTableOptions options = NoFloppies();
    options.limits.most = 1 << 20;
    DriveTable table = TableFor(dir_.File(name), options);
    EXPECT_FALSE(table.Open('A')) << name;
    auto fault = FaultOf(table);
    ASSERT_TRUE(fault) << name;
    EXPECT_EQ(fault->reason, "too large to inflate") << name;
  }
  // Past what is held in memory, the rest goes to an unlinked file.
  TempDirectory tmp;
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string kept = old_tmpdir ? old_tmpdir : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  for (const char* name : {"disk.zip", "disk.img.gz"}) {
    DriveTableOptions options = NoFloppies();
    options.limits.in_memory = 64 << 10;
    DriveTable table = TableFor(dir_.File(name), options);
    auto volume = table.Open('A');
    ASSERT_TRUE(volume) << name;
    EXPECT_EQ(Label(*volume), "KEPT       ");
    auto search = DosFileSearch(*volume, "DESCRIPT.ION", 0x27);
    ASSERT_TRUE(search.Next());
    EXPECT_EQ(search.OpenMatch()->Size(), 29u);
  }
  EXPECT_TRUE(tmp.Names().empty());
  if (old_tmpdir) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(ArchiveSource, AnArchiveOfFilesIsOneDiskOfItsTopLevelOrItsOneFolder) {
  // Hostile names are only names: left out, never a path to anything.
  testing::WriteBytes(dir_.File("Games Pack.tar"),
                      Tar({{"GAMES/CHESS.EXE", "chess"},
                           {"GAMES/DOCS/RULES.TXT", "rules"},
                           {"/etc/passwd", "root"},
                           {"../UP.TXT", "up"},
                           {"GAMES/../../UP.TXT", "up"}}));
  DriveTable table = TableFor(dir_.File("Games Pack.tar"));
  auto volume = table.Open('A');
  ASSERT_TRUE(volume);
  EXPECT_TRUE(volume->LabelNeverWritten());
  EXPECT_EQ(Label(*volume), "GAMES PACK ");
  EXPECT_EQ(Root(*volume), (std::vector<std::string>{"CHESS.EXE 5", "DOCS 0"}));
  EXPECT_EQ(*volume->FreeBytes(), 0u);
  EXPECT_TRUE(table.changer('A')->CurrentDisk()->entry.empty());

  // Two things on top: the top is the disk.
  testing::WriteBytes(dir_.File("two.tar"), Tar({{"GAMES/CHESS.EXE", "chess"}, {"README.TXT", "hi"}}));
  DriveTable two = TableFor(dir_.File("two.tar"));
  ASSERT_TRUE(two.Open('A'));
  EXPECT_EQ(Root(*two.Open('A')), (std::vector<std::string>{"GAMES 0", "README.TXT 2"}));
}

TEST_F(ArchiveSource, NamesWithoutTheUtf8FlagAreCodePage437AndTheFilesRead) {
  const std::string cafe = "CAF\x90.TXT";  // É in code page 437, and so not plain 8.3
  const std::vector<Member> members = {{cafe, "caf\r\n"}, {"DESCRIPT.ION", "caf\x90.txt Coffee\r\n"}};
  testing::WriteBytes(dir_.File("old.lzh"), Lzh(members));
  testing::WriteBytes(dir_.File("old.zip"), StoredZip(members));
  for (const char* name : {"old.lzh", "old.zip"}) {
    DriveTable table = TableFor(dir_.File(name));
    auto volume = table.Open('A');
    ASSERT_TRUE(volume) << name << ": " << (FaultOf(table) ? FaultOf(table)->reason : "");
    EXPECT_EQ(Label(*volume), "OLD        ") << name;
    EXPECT_EQ(Root(*volume), (std::vector<std::string>{"CAF\x90~1.TXT 5", "DESCRIPT.ION 17"})) << name;
    auto search = DosFileSearch(*volume, "DESCRIPT.ION", 0x27);
    ASSERT_TRUE(search.Next());
    auto file = search.OpenMatch();
    ASSERT_TRUE(file);
    std::vector<uint8_t> bytes(64);
    auto got = file->ReadAt(0, bytes);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(*got)), members[1].data) << name;
  }
}

}  // namespace
}  // namespace dorv::platform
