/*
 * Checks the loading of a disk's directory and of the description file on it, from single fields
 * up to whole disks. The first tables cover the helpers that join names, convert times and parse
 * description lines. The later tests call LoadDisk on FAT images and host folders, some damaged by
 * patched bytes or by a device that fails on a chosen read. They look at the result, the entries
 * with their descriptions, and what the screen and the bell told the user. A disk that cannot be
 * read must come back as not ready, never as empty or cut short.
 */
#include "cataloguer/cataloguing/disk_loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "platform/sector_device.h"
#include "store/keyed_table.h"
#include "tests/support/disk_console.h"
#include "tests/support/fat_image.h"
#include "tests/support/table.h"

namespace dorv::cataloguer {
namespace {

using namespace std::string_literals;
using console::DiskEntry;
using testing::ExpectRows;
using testing::FatImage;
using testing::Row;
using testing::TempDirectory;

// Copies the whole fixed-width field, with its blanks and any zero bytes, so comparisons see the
// padding too.
std::string Text(std::span<const char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The entry starts zeroed and takes at most 11 bytes, so a shorter string leaves zero bytes behind
// it. The 11 bytes are 8 of name and 3 of extension, without a dot between them.
DiskEntry EntryNamed(const std::string& eleven) {
  DiskEntry entry{};
  std::copy_n(eleven.begin(), std::min<size_t>(eleven.size(), 11), entry.name.begin());
  return entry;
}

// Blanks and zero bytes are trimmed from both ends of each field, while a zero byte inside stays.
// In the case with zeros at the ends, the first 8 bytes trim to AB and the last 3 to C, giving
// AB.C. In A.B the dot is part of the name field and the extension is blank, so no second dot is
// added.
TEST(EntryName, JoinsTheTrimmedFieldsWithADotWhenThereIsAnExtension) {
  ExpectRows([](const std::string& fields) { return EntryName(EntryNamed(fields)); },
             std::vector<Row<std::string, std::string>>{
                 {"with extension", "README  TXT", "README.TXT"},
                 {"without extension", "COMMAND    ", "COMMAND"},
                 {"directory", "DOCS       ", "DOCS"},
                 {"dotted directory", "A.B        ", "A.B"},
                 {"zero bytes at the ends", "\0AB\0\0\0\0\0\0C\0"s, "AB.C"},
                 {"zero byte inside kept", "A\0B     TXT"s, "A\0B.TXT"s},
                 {"all zero", std::string(11, '\0'), ""},
                 {"8-bit bytes", "\x80\xE9      \x01\xFF "s, "\x80\xE9.\x01\xFF"s},
             });
}

// The sixth character is the marker a or p and always comes out as a blank. With p the hour gains
// 12 unless it is 12 already, so 1:05 becomes 13:05 and 12:30 stays; with a, hour 12 becomes 0.
// Times without a marker pass unchanged, and text that is no time loses just its marker.
TEST(StorageTime, MovesTheAfternoonToTheTwentyFourHourClock) {
  ExpectRows(StorageTime, std::vector<Row<std::string, std::string>>{
                              {"morning", " 9:05a", " 9:05 "},
                              {"eleven in the morning", "11:59a", "11:59 "},
                              {"afternoon", " 1:05p", "13:05 "},
                              {"late evening", "11:59p", "23:59 "},
                              {"noon hour", "12:30p", "12:30 "},
                              {"midnight hour", "12:15a", " 0:15 "},
                              {"subdirectory", "14:30 ", "14:30 "},
                              {"subdirectory before ten", " 0:00 ", " 0:00 "},
                              {"no date found", std::string(6, '\0'), "\0\0\0\0\0 "s},
                              {"marker over garbage", "ab:cdp", "ab:cd "},
                          });
}

// The description the index gives name after text is parsed whole, and again
// byte by byte, which splits every CR LF and every held-back Ctrl-Z.
std::optional<std::string> Describe(const std::string& text, const std::string& name) {
  std::vector<std::string> names = {name};
  // The index is told the names before parsing starts, and descriptions are kept for these names
  // alone.
  DescriptionIndex whole(names);
  DescriptionParser whole_parser(whole);
  whole_parser.Feed(text);
  // Finish ends a last line that has no line end of its own. In "a one\r\nb two" the description
  // of B depends on it.
  whole_parser.Finish();
  DescriptionIndex bytewise(names);
  DescriptionParser bytewise_parser(bytewise);
  // The view points at the loop's own variable, which is gone after this pass, so the parser has
  // to copy any byte it holds back between calls.
  for (char c : text) bytewise_parser.Feed(std::string_view(&c, 1));
  bytewise_parser.Finish();
  auto found = DescriptionFor(whole, name);
  // Where the input is cut into pieces must not show in the result.
  EXPECT_EQ(found, DescriptionFor(bytewise, name)) << "fed in pieces";
  return found;
}

using Described = std::optional<std::string>;

// A CR followed by LF is a single line end, even when the two arrive in separate pieces. LF
// followed by CR makes two ends with an empty line between them, which is passed over.
TEST(Descriptions, LinesEndAtCrLfLfOrCr) {
  ExpectRows(Describe, std::vector<Row<std::tuple<std::string, std::string>, Described>>{
                           {"CR LF", {"readme.txt The read-me file\r\nb two\r\n", "README.TXT"}, "The read-me file"},
                           {"after CR LF", {"a one\r\nb two\r\n", "B"}, "two"},
                           {"LF alone", {"a one\nb two\n", "B"}, "two"},
                           {"CR alone", {"a one\rb two", "B"}, "two"},
                           {"LF CR is two ends", {"a one\n\rb two", "B"}, "two"},
                           {"last line without end", {"a one\r\nb two", "B"}, "two"},
                           {"empty file", {"", "A"}, std::nullopt},
                       });
}

// Ctrl-D drops the rest of its line, and parsing goes on with the next one. A Ctrl-Z is dropped
// when a line end or the end of the file comes right after it, so of two in a row the first is
// kept. The parser can decide that only once it has seen the next byte. Ctrl-D is not a line end,
// so a Ctrl-Z before it stays.
TEST(Descriptions, CtrlDEndsALineAndOneCtrlZEndingALineIsDropped) {
  ExpectRows(Describe, std::vector<Row<std::tuple<std::string, std::string>, Described>>{
                           {"Ctrl-D", {"a text\x04more\r\nb two", "A"}, "text"},
                           {"Ctrl-D line still ends", {"a text\x04more\r\nb two", "B"}, "two"},
                           {"Ctrl-D before the description", {"a\x04 text\r\na later", "A"}, "later"},
                           {"final Ctrl-Z", {"a text\x1A", "A"}, "text"},
                           {"Ctrl-Z alone after the last line", {"a text\r\n\x1A", "A"}, "text"},
                           {"Ctrl-Z inside", {"a te\x1Axt\x1A\x1A", "A"}, "te\x1Axt\x1A"},
                           {"Ctrl-Z before CR LF", {"a.txt desc A\x1A\r\nb two", "A.TXT"}, "desc A"},
                           {"two before CR LF", {"b.txt desc B\x1A\x1A\r\nc three", "B.TXT"}, "desc B\x1A"},
                           {"Ctrl-Z before LF", {"a desc\x1A\nb two", "A"}, "desc"},
                           {"Ctrl-Z before CR", {"a desc\x1A\rb two", "A"}, "desc"},
                           {"Ctrl-Z before Ctrl-D kept", {"a desc\x1A\x04more", "A"}, "desc\x1A"},
                       });
}

// The first line that has both the right name and some text wins. Lines with nothing but blanks or
// tabs after the name are passed over, so a later line can still supply the text. A single
// separator is removed and further blanks belong to the description. Quotes allow a blank in the
// name; a line whose quote is never closed matches nothing.
TEST(Descriptions, TheFirstWordMustEqualTheName) {
  ExpectRows(Describe,
             std::vector<Row<std::tuple<std::string, std::string>, Described>>{
                 {"case ignored", {"ReadMe.Txt text", "readme.TXT"}, "text"},
                 {"longer word", {"ab text", "A"}, std::nullopt},
                 {"name later in the line", {"x a\r\nb a", "A"}, std::nullopt},
                 {"no wildcards", {"a? text", "AB"}, std::nullopt},
                 {"leading blanks and tabs", {" \t a\tdesc", "A"}, "desc"},
                 {"one separator only", {"a  two blanks", "A"}, " two blanks"},
                 {"tabs inside kept", {"a x\ty", "A"}, "x\ty"},
                 {"first line wins", {"a first\r\na second", "A"}, "first"},
                 {"nothing after the name", {"a\r\na \r\na  \t\r\na later", "A"}, "later"},
                 {"quoted name", {"\"my file.txt\" text", "MY FILE.TXT"}, "text"},
                 {"quoted, tab", {"\"a\"\ttext", "A"}, "text"},
                 {"quoted, nothing between", {"\"a\"text", "A"}, "text"},
                 {"quoted, nothing after", {"\"a\"\r\na later", "A"}, "later"},
                 {"unclosed quote", {"\"a text\r\na later", "A"}, "later"},
                 {"unclosed quote alone", {"\"a text", "A"}, std::nullopt},
                 {"empty quotes", {"\"\" text", "A"}, std::nullopt},
                 {"bytes pass through", {"\x80\xE9\x01\0b.txt d\x01\xFF\0x"s, "\x80\xE9\x01\0B.TXT"s}, "d\x01\xFF\0x"s},
             });
}

TEST(Descriptions, LongLinesCountAndAreCutAtTheColumnWidth) {
  const std::string megabyte(1 << 20, 'y');
  // The description column is 200 characters wide.
  EXPECT_EQ(Describe("a " + std::string(250, 'x'), "A"), std::string(200, 'x'));
  EXPECT_EQ(Describe("a " + megabyte + "\r\nb after", "B"), "after");
  // An overlong first word, here without and on the next line with an open quote, must not spoil
  // the line after it.
  EXPECT_EQ(Describe(megabyte + " text\r\nb after", "B"), "after");
  EXPECT_EQ(Describe("\"" + megabyte + "\r\nb after", "B"), "after");
  // The line counts as described because of the x at its end, although the 200 characters that are
  // kept are all blanks. Whether there is text is judged on the whole line, not on the part left
  // after cutting.
  EXPECT_EQ(Describe("a " + std::string(250, ' ') + "x", "A"), std::string(200, ' '));
}

TEST(Descriptions, AFileOfFiftyMegabytesIsReadToItsLastLine) {
  std::vector<std::string> names = {"LAST.TXT", "F0000001"};
  DescriptionIndex index(names);
  DescriptionParser parser(index);
  std::string piece;
  // The piece is made of whole lines, so repeating it keeps the lines intact. The numbers start at
  // 1000000, so F0000001 occurs nowhere in the text while F1000001 does.
  for (int i = 0; piece.size() < 64 * 1024; ++i) piece += "F" + std::to_string(1000000 + i) + " some description\r\n";
  for (size_t fed = 0; fed < 50u << 20; fed += piece.size()) parser.Feed(piece);
  parser.Feed("last.txt found at the end\r\n");
  parser.Finish();
  EXPECT_EQ(DescriptionFor(index, "LAST.TXT"), "found at the end");
  EXPECT_EQ(DescriptionFor(index, "F0000001"), std::nullopt);  // no line's first word
  EXPECT_EQ(DescriptionFor(index, "F1000001"), std::nullopt);  // not a name the index was made for
}

// A console over drive A, recording the terminal for the bell, and the context a
// job would pass.
struct LoadingConsole : testing::FakeConsole {
  // The terminal has to be recorded, because Rang looks for the bell character in what was sent to
  // it.
  explicit LoadingConsole(const std::string& source, platform::DriveTableOptions options = testing::NoFloppies())
      : FakeConsole(testing::FakeConsoleOptions()
                        .Environment(std::map<std::string, std::string>{{"DORV_DRIVE_A", source}})
                        .Drives(std::move(options))
                        .RecordTerminal()) {}

  RunContext Context() { return RunContext(console, store, screen_row); }
  std::string RowText(int row) { return display.Snapshot().RowText(row); }
  bool Rang() const { return sink.sent.find('\a') != std::string::npos; }

  store::KeyedTableStore store;
  // The first message therefore lands on row 4, and a load that prints two messages leaves the
  // context at row 6.
  int16_t screen_row = 4;
};

// A floppy with files, a hidden description file and two subdirectories, one with
// a dot in its name.
const std::string kDescriptions =
    "readme.txt The read-me file\r\nnotes\x04\r\nNOTES Notes\x04 extended\r\ndocs Old letters\r\na.b dotted\r\n";

// The order of the copies is the order the entries are expected in. The description file is hidden
// after it is copied, so the tests also show that a hidden file is listed, counted and read.
std::unique_ptr<FatImage> DescribedFloppy(const TempDirectory& dir, const std::string& descriptions) {
  auto image = std::make_unique<FatImage>(dir, "fat12_1440k_described", 1440, std::vector<std::string>{"-F", "12"});
  image->Label("WORK");
  image->Copy("README.TXT", std::string(1234, 'r'), "1994-07-05 13:05:00");
  image->Copy("NOTES", "n", "1994-07-05 09:05:00");
  image->Copy("DESCRIPT.ION", descriptions);
  image->SetAttributes("+h", "DESCRIPT.ION");
  image->MakeDirectory("DOCS", "1993-12-25 14:30:00");
  image->MakeDirectory("A.B", "1994-05-07 09:05:00");
  return image;
}

TEST(LoadDisk, LoadsFilesThenSubdirectoriesAndTheirDescriptions) {
  TempDirectory dir;
  // A line of 1 MB stands before the line for descript.ion, whose name is in quotes, and a lone
  // Ctrl-Z closes the file. The last description is found only if the long line is read through to
  // its end.
  auto image = DescribedFloppy(dir, kDescriptions + std::string(1 << 20, 'z') + "\r\n\"descript.ion\" itself\r\n\x1A");
  LoadingConsole fake(image->path());
  RunContext context = fake.Context();
  LoadedDisk disk;
  ASSERT_EQ(LoadDisk(context, disk), LoadResult::kLoaded);

  // The files fill the entries first and the subdirectories follow, so the directories here start
  // at index 3.
  EXPECT_EQ(disk.files, 3);
  EXPECT_EQ(disk.directories, 2);
  ASSERT_EQ(disk.entries.size(), 5u);
  EXPECT_EQ(Text(disk.entries[0].name), "README  TXT");
  EXPECT_EQ(Text(disk.entries[1].name), "NOTES      ");
  EXPECT_EQ(Text(disk.entries[2].name), "DESCRIPTION");  // hidden, but counted and listed
  // The hidden bit, 0x02, together with the archive bit, 0x20.
  EXPECT_EQ(disk.entries[2].attribute, 0x22);
  EXPECT_EQ(Text(disk.entries[3].name), "DOCS       ");
  EXPECT_EQ(Text(disk.entries[4].name), "A.B        ");
  for (int k : {3, 4}) {
    // A subdirectory's attribute is replaced by the letter D, which the rest of the job can test
    // for.
    EXPECT_EQ(disk.entries[k].attribute, 'D');
    EXPECT_EQ(disk.entries[k].Size(), 0u);
  }
  EXPECT_EQ(Text(disk.entries[3].date), "12-25-93");
  EXPECT_EQ(Text(disk.entries[3].time), "14:30 ");
  EXPECT_EQ(Text(disk.entries[4].date), " 5-07-94");  // found by its dotted name
  EXPECT_EQ(Text(disk.entries[4].time), " 9:05 ");

  ASSERT_TRUE(disk.HasDescriptions);
  EXPECT_EQ(DescriptionFor(disk.descriptions, "README.TXT"), "The read-me file");
  // The first line for notes has nothing before its Ctrl-D, so it is passed over. The second one
  // gives the text up to its own Ctrl-D.
  EXPECT_EQ(DescriptionFor(disk.descriptions, "NOTES"), "Notes");
  EXPECT_EQ(DescriptionFor(disk.descriptions, "DOCS"), "Old letters");
  EXPECT_EQ(DescriptionFor(disk.descriptions, "A.B"), "dotted");
  EXPECT_EQ(DescriptionFor(disk.descriptions, "DESCRIPT.ION"), "itself");  // after the 1 MB line

  EXPECT_EQ(fake.RowText(4).substr(0, 21), "Loading directory... ");
  EXPECT_EQ(fake.RowText(5).substr(0, 28), "Loading description file... ");
  EXPECT_EQ(fake.display.CellAt(4, 1).attribute, InfoAttr);
  EXPECT_EQ(fake.display.CellAt(5, 1).attribute, InfoAttr);
  EXPECT_EQ(context.ScreenRow, 6);
  EXPECT_FALSE(fake.Rang());
}

TEST(LoadDisk, ADescriptionFileThatCannotBeReadGivesNone) {
  TempDirectory dir;
  auto image = DescribedFloppy(dir, kDescriptions);
  // The file's size now runs past the end of its cluster chain.
  auto head = testing::ReadBytes(image->path(), 64 * 1024);
  // The name as a directory slot stores it, 8 and 3 characters without the dot. Searching for it
  // finds where the slot starts in the image.
  std::string name = "DESCRIPTION";
  auto slot = std::search(head.begin(), head.end(), name.begin(), name.end());
  ASSERT_NE(slot, head.end());
  // Bytes 28 to 31 of a FAT directory slot are the file size, lowest byte first. The value becomes
  // 0x00140000, or 1310720 bytes, far more than the clusters of this short file hold.
  testing::PatchBytes(image->path(), static_cast<uint64_t>(slot - head.begin()) + 28, {0x00, 0x00, 0x14, 0x00});
  LoadingConsole fake(image->path());
  RunContext context = fake.Context();
  LoadedDisk disk;
  ASSERT_EQ(LoadDisk(context, disk), LoadResult::kLoaded);
  // A description file that fails part way counts as no description file: even the lines that
  // could be read are not used. The disk itself still loads with its five entries.
  EXPECT_FALSE(disk.HasDescriptions);
  EXPECT_EQ(DescriptionFor(disk.descriptions, "README.TXT"), std::nullopt);
  EXPECT_EQ(disk.entries.size(), 5u);
}

// Fails the bad_from-th read of the disk, whichever open of it that falls in, and
// every later one too when the disk stays bad.
class DiskGoingBad : public platform::SectorDevice {
 public:
  // The counter is shared and not a member of its own, because each open makes a new device and
  // the count has to run on across them.
  DiskGoingBad(std::unique_ptr<SectorDevice> inner, std::shared_ptr<uint64_t> reads, uint64_t bad_from, bool stays_bad)
      : inner_(std::move(inner)), reads_(std::move(reads)), bad_from_(bad_from), stays_bad_(stays_bad) {}
  uint64_t SectorCount() const override { return inner_->SectorCount(); }
  bool Read(uint64_t first_sector, std::span<uint8_t> out) override {
    // Counts before comparing, so the first read is number 1 and a bad_from of 1 fails at once.
    uint64_t read = ++*reads_;
    if (read == bad_from_ || (stays_bad_ && read > bad_from_)) return false;
    return inner_->Read(first_sector, out);
  }
  bool Write(uint64_t, std::span<const uint8_t>) override { return false; }
  bool Flush() override { return true; }

 private:
  std::unique_ptr<SectorDevice> inner_;
  std::shared_ptr<uint64_t> reads_;
  uint64_t bad_from_;
  bool stays_bad_;
};

// Moves the failing read forward one at a time through the whole load, once with the disk staying
// bad and once with that single read failing. Whichever read it is, the load must end either as
// not ready or with the full directory.
TEST(LoadDisk, ADiskThatFailsAtAnyReadNeverPassesForEmptyOrIncomplete) {
  TempDirectory dir;
  auto image = DescribedFloppy(dir, kDescriptions);
  for (bool stays_bad : {true, false}) {
    bool failed_mid_read = false;
    for (uint64_t bad_from = 1;; ++bad_from) {
      SCOPED_TRACE("read " + std::to_string(bad_from) + (stays_bad ? " and on" : " alone"));
      auto reads = std::make_shared<uint64_t>(0);
      platform::DriveTableOptions options = testing::NoFloppies();
      // Captured by value, which copies the shared pointer and not the number, so the device and
      // the test see the same count.
      options.open_device = [=](const std::string& path, platform::DeviceAccess access) {
        return std::make_unique<DiskGoingBad>(platform::OpenFileSectorDevice(path, access), reads, bad_from, stays_bad);
      };
      LoadingConsole fake(image->path(), options);
      RunContext context = fake.Context();
      LoadedDisk disk;
      LoadResult result = LoadDisk(context, disk);
      ASSERT_NE(result, LoadResult::kNothingToCatalogue);
      if (result == LoadResult::kNotReady) {
        // A context at row 5 means the loading message was already printed when the failure came,
        // so the disk was lost during the directory read and not before it.
        failed_mid_read = failed_mid_read || context.ScreenRow == 5;
        continue;
      }
      // Loaded: the directory is whole; what failed later has its failure value.
      ASSERT_EQ(disk.entries.size(), 5u);
      for (const auto& entry : disk.entries) EXPECT_NE(entry.name[0], '\0');
      if (disk.HasDescriptions) {
        // This name is on the last line of the description file. If descriptions are reported at
        // all, the file must have been read to its end.
        EXPECT_EQ(DescriptionFor(disk.descriptions, "A.B"), "dotted");
      }
      // The load finished without reaching the failing read, so no later position can make a
      // difference. If a load takes 20 reads, the pass with bad_from 21 is the last.
      if (*reads < bad_from) break;  // nothing failed any more
    }
    // Makes sure the loop did hit the directory read; failures before the first message alone
    // would leave that case unproved.
    EXPECT_TRUE(failed_mid_read);
  }
}

// The volume label sits in the root directory but is neither a file nor a subdirectory, so it must
// not count as an entry. This is the one result here that rings the bell and prints its own
// message.
TEST(LoadDisk, AnEmptyDiskHasNothingToCatalogue) {
  TempDirectory dir;
  FatImage image(dir, "fat12_label_only", 360, {"-F", "12"});
  image.Label("EMPTY");
  LoadingConsole fake(image.path());
  RunContext context = fake.Context();
  LoadedDisk disk;
  EXPECT_EQ(LoadDisk(context, disk), LoadResult::kNothingToCatalogue);
  EXPECT_TRUE(fake.Rang());
  EXPECT_EQ(fake.RowText(4).substr(0, 16), "No files found. ");
  EXPECT_EQ(fake.display.CellAt(4, 1).attribute, InfoAttr);
  EXPECT_EQ(context.ScreenRow, 5);
  EXPECT_EQ(fake.display.Cursor(), std::make_pair(5, 1));
  EXPECT_TRUE(disk.entries.empty());
  EXPECT_FALSE(disk.HasDescriptions);
}

TEST(LoadDisk, ADiskGoneSinceItWasFoundReadyIsNotReadyNotEmpty) {
  TempDirectory dir;
  auto image = std::make_unique<FatImage>(dir, "fat12_removed", 360, std::vector<std::string>{"-F", "12"});
  image->Copy("README.TXT", "r");
  LoadingConsole fake(image->path());
  // The disk is first seen to be ready, so the later failure comes from the image being removed
  // and not from a wrong setup.
  ASSERT_EQ(console::DiskReady(fake.console, "A:"), -1);
  std::filesystem::remove(image->path());
  RunContext context = fake.Context();
  LoadedDisk disk;
  EXPECT_EQ(LoadDisk(context, disk), LoadResult::kNotReady);
  EXPECT_FALSE(fake.Rang());
  // The loader leaves the row blank here and gives no message of its own; the caller learns of it
  // from the result.
  EXPECT_EQ(fake.RowText(4), std::string(80, ' '));
}

TEST(LoadDisk, ARootDirectoryWhoseChainIsCutIsNotReady) {
  TempDirectory dir;
  FatImage image(dir, "fat32_root_chain_cut", 40 * 1024, {"-F", "32", "-s", "1"});
  // A cluster here is one sector of 512 bytes and holds 16 slots of 32 bytes, so 40 files need at
  // least three clusters.
  for (int i = 0; i < 40; ++i) image.Copy("F" + std::to_string(i) + ".TXT", "x");  // the root spans clusters
  // The root's first cluster (2) now leads to cluster 1, which is no cluster.
  auto boot = testing::ReadBytes(image.path(), 512);
  // Bytes 14 and 15 of the boot sector give the number of reserved sectors, lowest byte first, and
  // the first FAT starts right behind them.
  uint64_t fat = uint64_t{boot[14]} | (uint64_t{boot[15]} << 8);
  // Each FAT32 entry takes 4 bytes, so cluster 2 has its entry at byte 8 of the table. With 32
  // reserved sectors that is 32 * 512 + 8 = 16392. The first 16 slots can still be read, but a
  // list that stops there must not pass for the whole directory.
  testing::PatchBytes(image.path(), fat * 512 + 2 * 4, {0x01, 0x00, 0x00, 0x00});
  LoadingConsole fake(image.path());
  RunContext context = fake.Context();
  LoadedDisk disk;
  EXPECT_EQ(LoadDisk(context, disk), LoadResult::kNotReady);
  EXPECT_FALSE(fake.Rang());
}

TEST(LoadDisk, OddBytesInNamesAndDescriptionsPassThrough) {
  TempDirectory dir;
  FatImage image(dir, "fat12_odd_bytes", 360, {"-F", "12"});
  image.Copy("ODDNAME.TXT", "o");
  // The letter a is written as \x61 because a hex escape takes every hex digit that follows: \x01
  // with a plain a behind it would become the single byte 0x1A. The s suffix keeps the zero byte
  // in the string.
  image.Copy("DESCRIPT.ION", "\x80\xE9\x01\x61me.txt d\x01\xFF\0x\r\n"s);
  auto head = testing::ReadBytes(image.path(), 32 * 1024);
  std::string name = "ODDNAME TXT";
  auto slot = std::search(head.begin(), head.end(), name.begin(), name.end());
  ASSERT_NE(slot, head.end());
  // Seven bytes replace ODDNAME and leave the blank eighth byte and the extension alone, so the
  // slot reads as a six-byte name with TXT.
  testing::PatchBytes(image.path(), static_cast<uint64_t>(slot - head.begin()), {0x80, 0xE9, 0x01, 'A', 'M', 'E', ' '});
  LoadingConsole fake(image.path());
  RunContext context = fake.Context();
  LoadedDisk disk;
  ASSERT_EQ(LoadDisk(context, disk), LoadResult::kLoaded);
  ASSERT_EQ(disk.files, 2);
  EXPECT_EQ(EntryName(disk.entries[0]), "\x80\xE9\x01\x41ME.TXT");
  EXPECT_EQ(DescriptionFor(disk.descriptions, EntryName(disk.entries[0])), "d\x01\xFF\0x"s);
}

// Host names that fold to code page 437 alike, or to another file's name, each
// keep their own line, whether the description file is UTF-8 or code page 437.
TEST(LoadDisk, AFolderMatchesLinesWithTheHostsOwnNames) {
  const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE4\xBB\xB6.txt";
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x96\x87.txt";
  const std::string data = "data\xE6\x97\xA5.txt";
  const std::string euro = "\xE2\x82\xACuro.txt";
  const std::string cafe = "caf\xC3\xA9.txt";
  const std::string common = chinese + " Chinese\r\n" + japanese + " Japanese\r\n" + data + " Data\r\n";
  // The keys are the short names the folder's files get. Characters missing from code page 437
  // become underscores, so the Chinese and Japanese names both fold to four of them and are told
  // apart by ~1 and ~2. The euro name would fold to the name of the real _URO.TXT and gets a
  // number too. The accented e exists in the code page as byte 0x82.
  const std::map<std::string, std::string> expected = {
      {"____~1.TXT", "Chinese"}, {"____~2.TXT", "Japanese"},      {"DATA_~1.TXT", "Data"},
      {"_URO.TXT", "Real"},      {"_URO~1.TXT", "Euro"},          {"CAF\x82~1.TXT", "Caf\x82 menu"},
      {"LATIN_~1.TXT", "Latin"}, {"PLAIN.TXT", "Plain, price _"},
  };
  const std::string utf8 = common + euro + " Euro\r\n_uro.txt Real\r\n" + cafe + " Caf\xC3\xA9 menu\r\n" +
                           "plain.txt Plain, price \xE2\x82\xAC\r\n";
  // Not UTF-8 as a whole: its bytes are code page 437, matched as they stand.
  const std::string code_page = common + "_URO.TXT Real\r\n" + euro + " Euro\r\ncaf\x82.txt Caf\x82 menu\r\n" +
                                "latin\xE9.txt Latin\r\nplain.txt Plain, price _\r\n";
  for (const std::string& descriptions : {utf8, code_page}) {
    SCOPED_TRACE(descriptions);
    TempDirectory dir;
    const std::string folder = dir.File("disk");
    std::filesystem::create_directory(folder);
    for (const std::string& name : {chinese, japanese, data, euro, std::string("_URO.TXT"), cafe, std::string("plain.txt")}) {
      testing::WriteWholeFile(folder + "/" + name, name);
    }
    // The lone byte 0xE9 makes this host name invalid as UTF-8, so only the description file in
    // code page 437 has a line for it.
    testing::WriteWholeFile(folder + "/latin\xE9.txt", "a name that is not UTF-8");
    testing::WriteWholeFile(folder + "/DESCRIPT.ION", descriptions);
    LoadingConsole fake(folder);
    RunContext context = fake.Context();
    LoadedDisk disk;
    ASSERT_EQ(LoadDisk(context, disk), LoadResult::kLoaded);
    std::map<std::string, std::string> found;
    for (size_t k = 0; k < disk.entries.size(); ++k) {
      std::string name = EntryName(disk.entries[k]);
      // The long names run parallel to the entries, one for each index. The short name alone could
      // not pick the right line, since the description file holds the host's names and not forms
      // such as ____~1.TXT.
      if (name != "DESCRIPT.ION") found[name] = DescriptionFor(disk.descriptions, name, disk.long_names[k]).value_or("(none)");
    }
    std::map<std::string, std::string> wanted = expected;
    if (descriptions == utf8) wanted["LATIN_~1.TXT"] = "(none)";
    EXPECT_EQ(found, wanted);
  }
}

// Two hundred characters of UTF-8 fill the column however many bytes they take.
TEST(LoadDisk, AUtf8DescriptionIsCutAfterItIsFolded) {
  TempDirectory dir;
  const std::string folder = dir.File("disk");
  std::filesystem::create_directory(folder);
  testing::WriteWholeFile(folder + "/a.txt", "a");
  std::string accents;
  // Each accented letter takes two bytes in UTF-8 and one in code page 437. The 250 letters are
  // 500 bytes, and a cut at 200 bytes before folding would leave just 100 of them.
  for (int i = 0; i < 250; ++i) accents += "\xC3\xA9";
  testing::WriteWholeFile(folder + "/DESCRIPT.ION", "a.txt " + accents + "\r\n");
  LoadingConsole fake(folder);
  RunContext context = fake.Context();
  LoadedDisk disk;
  ASSERT_EQ(LoadDisk(context, disk), LoadResult::kLoaded);
  EXPECT_EQ(DescriptionFor(disk.descriptions, "A.TXT"), std::string(200, '\x82'));
}

TEST(LoadDisk, ATenThousandEntryRootLoads) {
  TempDirectory dir;
  // FAT32 keeps its root directory in a cluster chain that can grow, while the root of a FAT12 or
  // FAT16 disk has a fixed size.
  FatImage image(dir, "fat32_10000_files", 128 * 1024, {"-F", "32"});
  std::filesystem::create_directory(dir.File("files"));
  std::vector<std::string> copy;
  for (int i = 0; i < 10000; ++i) {
    char file[16];
    std::snprintf(file, sizeof file, "F%07d.TXT", i);
    // The temporary stream closes at the end of the statement, so each file is complete on the
    // host before mcopy reads it.
    std::ofstream(dir.File("files/") + file) << i;
    copy.push_back(dir.File("files/") + file);
  }
  std::ofstream(dir.File("files/DESCRIPT.ION")) << "f0009999.txt the last one\r\n";
  copy.push_back(dir.File("files/DESCRIPT.ION"));
  // The target of the copy: mtools' name for the root of the image. It has to be the last
  // argument, after the sources.
  copy.push_back("::");
  image.Mtools("mcopy", copy);
  LoadingConsole fake(image.path());
  RunContext context = fake.Context();
  LoadedDisk disk;
  ASSERT_EQ(LoadDisk(context, disk), LoadResult::kLoaded);
  EXPECT_EQ(disk.files, 10001);
  EXPECT_EQ(disk.directories, 0);
  // The description file was copied last, so it is entry 10000 and the last numbered file stands
  // just before it.
  EXPECT_EQ(Text(disk.entries[9999].name), "F0009999TXT");
  EXPECT_EQ(DescriptionFor(disk.descriptions, "F0009999.TXT"), "the last one");
}

}  // namespace
}  // namespace dorv::cataloguer
