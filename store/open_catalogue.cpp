/*
 * Opens the catalogue table and sees to its indexes, all from one constant list that pairs each
 * index with its progress line. Opening hands the bare declarations to the store, whose callback
 * prints a line only if the database file was absent beforehand. The separate builders walk the
 * same declarations against a handle the caller supplies. The path check stands apart: it asks
 * only the file system and reports trouble by throwing.
 */
#include "store/open_catalogue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/screen.h"
#include "console/text_attributes.h"
#include "platform/host_path.h"
#include "store/catalogue_record.h"
#include "store/store_failure.h"

namespace dorv::store {
namespace {

using console::InfoAttr;

struct CatalogueIndex {
  const char* progress_line;
  IndexDeclaration declaration;
};

// The order here is the order of creation and of the lines on screen. The closing true allows
// duplicates, so rows may share a file name, volume or size.
constexpr CatalogueIndex kIndexes[] = {
    {"Building File Name Index...", {"FileName", "CFileName", true}},
    {"Building Volume Name Index...", {"VolName", "CDiskLabel", true}},
    {"Building File Size Index...", {"DSize", "CFileSize", true}},
};

// Picked out by position, so an index added to kIndexes must be added here too, or OpenCatalogue
// and the quiet builder will miss it.
constexpr IndexDeclaration kDeclarations[] = {kIndexes[0].declaration, kIndexes[1].declaration,
                                              kIndexes[2].declaration};

// The row is the caller's own variable: three calls starting at row 5 print on 5, 6 and 7 and
// leave 8.
void Announce(console::Console& console, const char* line, int16_t& screen_row) {
  console::PrintAt(console, line, screen_row, 1, InfoAttr);
  screen_row = static_cast<int16_t>(screen_row + 1);
}

// The caller passes errno in, because building the strings here could change it.
[[noreturn]] void Fail(const std::string& path, const char* why, int error) {
  throw StoreFailure(path, std::string(why) + ": " + std::strerror(error));
}

}  // namespace

void BuildCatalogueIndexes(console::Console& console, KeyedTableStore& store, int16_t handle, int16_t& screen_row) {
  for (const auto& index : kIndexes) {
    Announce(console, index.progress_line, screen_row);
    const IndexDeclaration& declared = index.declaration;
    store.CreateIndex(handle, std::string(declared.name), std::string(declared.column), declared.duplicates_allowed);
  }
}

void BuildCatalogueIndexesQuietly(KeyedTableStore& store, int16_t handle) {
  for (const IndexDeclaration& declared : kDeclarations) {
    store.CreateIndex(handle, std::string(declared.name), std::string(declared.column), declared.duplicates_allowed);
  }
}

void AnnounceCatalogueIndexes(console::Console& console, int16_t& screen_row) {
  for (const auto& index : kIndexes) Announce(console, index.progress_line, screen_row);
}

void RequireWritableCatalogue(const std::string& database_path) {
  const size_t slash = database_path.find_last_of('/');
  // "cat.db" gives ".", "/cat.db" gives "/" and "/a/b/cat.db" gives "/a/b"; without the slash == 0
  // case the root would become an empty path.
  std::string directory = slash == std::string::npos ? "." : database_path.substr(0, slash == 0 ? 1 : slash);
  struct stat status{};
  if (::stat(directory.c_str(), &status) != 0) {
    int error = errno;
    if (error == ENOENT) throw StoreFailure(directory, "the catalogue's directory does not exist");
    Fail(directory, "the catalogue's directory", error);
  }
  if (!S_ISDIR(status.st_mode)) throw StoreFailure(directory, "the catalogue's directory is not a directory");
  // Creating a file in a directory takes both write and search permission.
  if (::access(directory.c_str(), W_OK | X_OK) != 0) Fail(directory, "the catalogue's directory cannot be written", errno);
  // Finding no file is no failure, since the directory checks already passed cover a catalogue yet
  // to be made.
  auto file = platform::ResolveIgnoringCase(database_path);
  if (!file) return;
  if (::stat(file->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) throw StoreFailure(*file, "not a regular file");
  if (::access(file->c_str(), R_OK | W_OK) != 0) Fail(*file, "the catalogue cannot be written", errno);
}

void OpenCatalogue(console::Console& console, KeyedTableStore& store, const std::string& database_path,
                   int16_t& screen_row, int16_t& handle) {
  // Set before the open, so the caller's handle has changed even if Open throws.
  handle = store.NextHandle();
  // Asked before the open, which creates the file.
  bool existed = platform::HostFileExists(database_path);
  store.Open(database_path, kCatalogueTable, CatalogueRecord::Layout(), handle, kDeclarations,
             [&](const IndexDeclaration& declared) {
               if (existed) return;
               for (const auto& index : kIndexes) {
                 if (index.declaration.name == declared.name) Announce(console, index.progress_line, screen_row);
               }
             });
}

}  // namespace dorv::store
