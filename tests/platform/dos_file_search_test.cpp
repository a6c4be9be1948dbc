/*
 * Checks a DOS file search step by step, from the typed path to the names found on a FAT volume.
 * Path parsing, name packing, attribute masks and the dotted form are tested on fixed values
 * without a disk. The last test then joins them: it builds an image, mounts it and runs whole
 * searches over it. Its results depend on the order in which entries are made, because a search
 * returns them in disk order.
 */
#include "platform/dos_file_search.h"
#include "platform/fat_volume.h"

#include <gtest/gtest.h>

#include "tests/support/fat_image.h"

namespace dorv::platform {
namespace {

// The mark for a refused name has 9 characters, so it cannot be mistaken for a packed name of 11.
std::string Packed(std::string_view component) {
  auto packed = PackName(component);
  return packed ? std::string(packed->begin(), packed->end()) : "(refused)";
}

// A "*" fills the rest of its own part with "?": "A*B.T*" gives "A" and seven "?", then "T" and
// two. A lone "*" leaves the extension blank, so unlike "*.*" it asks for names without one.
TEST(PackName, GivesTheElevenByteFormDosSearchesWith) {
  struct Case {
    const char* component;
    const char* packed;
  };
  const Case cases[] = {
      {"*.*", "???????????"},
      {"*", "????????   "},
      {"readme.txt", "README  TXT"},
      {"DOCS    .   ", "DOCS       "},  // blanks at the end of either part change nothing
      {"DOCS", "DOCS       "},
      {"ABCDEFGHIJ.TEXT", "ABCDEFGHTEX"},  // cut at 8 and 3, as DOS cuts
      {"A*B.T*", "A???????T??"},           // nothing after a "*" counts
      {"R?ADME.?", "R?ADME  ?  "},
      {".", ".          "},
      {"..", "..         "},
      {"\xE5" "X", "\xE5" "X         "},
      {"", "(refused)"},
      {"A.B.C", "(refused)"},
      {"A:B", "(refused)"},
      {"A+B", "(refused)"},
      {"A\x01", "(refused)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Packed(c.component), c.packed) << c.component;
}

TEST(ParseDosPath, SplitsDirectoriesFromThePattern) {
  // Either slash separates, and the leading one adds no empty directory to the list.
  auto path = ParseDosPath("\\DOCS/SUB\\*.TXT");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->directories, (std::vector<std::string>{"DOCS", "SUB"}));
  EXPECT_TRUE(path->wildcards);
  EXPECT_FALSE(ParseDosPath("README.TXT")->wildcards);
  EXPECT_FALSE(ParseDosPath("D?CS\\A.TXT"));  // no wildcards in a directory
  // A path must end in a name or pattern; a directory with nothing after it is refused.
  EXPECT_FALSE(ParseDosPath("DOCS\\"));
  EXPECT_FALSE(ParseDosPath(""));
}

TEST(MatchesAttributes, FollowsTheFindFirstMasks) {
  // Masks: 27h files, 13h directories, 16h file information, 08h volume label.
  struct Case {
    uint8_t attribute;
    bool files, directories, info, label;
  };
  // A hidden, system or directory bit must also be in the mask: 14h fails 13h because bit 04h is
  // missing there, but passes 16h. Read-only and archive do not count, so 01h and 20h pass 16h.
  // Labels answer to mask 08h alone.
  const Case cases[] = {
      {0x00, true, true, true, false},    // ordinary
      {0x20, true, true, true, false},    // archive
      {0x01, true, true, true, false},    // read-only
      {0x02, true, true, true, false},    // hidden
      {0x04, true, false, true, false},   // system
      {0x10, false, true, true, false},   // directory
      {0x12, false, true, true, false},   // hidden directory
      {0x14, false, false, true, false},  // system directory
      {0x08, false, false, false, true},  // volume label
      {0x28, false, false, false, true},  // volume label, archive set
      {0x0F, false, false, false, false}, // long-name slot
      {0x3F, false, false, false, true},  // every bit: not a long name, so a label
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.attribute));
    EXPECT_EQ(MatchesAttributes(c.attribute, 0x27), c.files);
    EXPECT_EQ(MatchesAttributes(c.attribute, 0x13), c.directories);
    EXPECT_EQ(MatchesAttributes(c.attribute, 0x16), c.info);
    EXPECT_EQ(MatchesAttributes(c.attribute, 0x08), c.label);
  }
}

TEST(DottedName, PutsTheDotOnlyBeforeAnExtension) {
  auto name = [](const char* text) {
    ShortName n;
    // Copies exactly 11 characters, so the texts below must be padded with blanks to that length.
    std::copy_n(text, 11, n.begin());
    return n;
  };
  EXPECT_EQ(DottedName(name("README  TXT")), "README.TXT");
  EXPECT_EQ(DottedName(name("DOCS       ")), "DOCS");
  EXPECT_EQ(DottedName(name("ABCDEFGHIJK")), "ABCDEFGH.IJK");
  EXPECT_EQ(DottedName(name("..         ")), "..");
}

TEST(DosFileSearch, GivesLiveEntriesInDiskOrder) {
  testing::TempDirectory dir;
  testing::FatImage image(dir, "fat12_mixed_entries", 360, {"-F", "12"});
  image.Label("WORK");
  image.Copy("ONE.TXT", "1");
  image.Copy("GONE.TXT", "2");
  // A long name also takes slots with attribute 0Fh in the directory; the search must pass over
  // them and give the short name ALONGF~1.TXT.
  image.Copy("A long file name.txt", "3");
  image.Copy("TWO.DOC", "4");
  image.MakeDirectory("DOCS");
  image.Delete("GONE.TXT");  // after the last entry is made, so its slot stays deleted
  image.Copy("DOCS/IN.TXT", "5");
  auto volume = FatVolume::Mount(OpenFileSectorDevice(image.path(), DeviceAccess::kRead));
  ASSERT_TRUE(volume);
  auto names = [&](const std::string& path, uint8_t mask) {
    std::vector<std::string> found;
    DosFileSearch search(*volume, path, mask);
    while (auto entry = search.Next()) found.push_back(DottedName(entry->name));
    // Checked after the loop, so that a search broken off by an error is not taken for a short
    // list.
    EXPECT_FALSE(search.failed());
    return found;
  };
  EXPECT_EQ(names("*.*", 0x27), (std::vector<std::string>{"ONE.TXT", "ALONGF~1.TXT", "TWO.DOC"}));
  EXPECT_EQ(names("*.TXT", 0x27), (std::vector<std::string>{"ONE.TXT", "ALONGF~1.TXT"}));
  EXPECT_EQ(names("t*.*", 0x27), std::vector<std::string>{"TWO.DOC"});
  EXPECT_EQ(names("*.*", 0x08), std::vector<std::string>{"WORK"});
  // Mask 13h adds directories to the ordinary files instead of selecting directories alone.
  EXPECT_EQ(names("*.*", 0x13), (std::vector<std::string>{"ONE.TXT", "ALONGF~1.TXT", "TWO.DOC", "DOCS"}));
  EXPECT_EQ(names("DOCS\\*.*", 0x13), (std::vector<std::string>{".", "..", "IN.TXT"}));
  // "." and ".." are followed as entries of the subdirectory, so this path leads back to DOCS.
  EXPECT_EQ(names("DOCS\\..\\DOCS\\.\\IN.TXT", 0x27), std::vector<std::string>{"IN.TXT"});
  EXPECT_EQ(names("NOWHERE\\*.*", 0x27), std::vector<std::string>{});
  // The root directory has no ".." entry, so the search finds nothing, and that is not a failure.
  EXPECT_EQ(names("..\\*.*", 0x27), std::vector<std::string>{});
}

}  // namespace
}  // namespace dorv::platform
