#include "platform/source_facts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/readable_file.h"

namespace dorv::platform {
namespace {

int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::string AbsolutePath(const std::string& source) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(source, error);
  if (error) path = source;
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Starts from the folder's own time, which moves when an entry is added or removed; a folder that
// cannot be opened keeps just that. Subfolders are not entered.
int64_t NewestInFolder(const std::string& path, int64_t own) {
  int64_t newest = own;
  DIR* folder = ::opendir(path.c_str());
  if (!folder) return newest;
  const int fd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // A link's target is asked first, and a dangling link still counts with its own times. An
    // entry gone since readdir fails both calls and is skipped.
    if (::fstatat(fd, entry->d_name, &st, 0) != 0 && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    newest = std::max({newest, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)});
  }
  ::closedir(folder);
  return newest;
}

// Through the checked open, so a FIFO put in the file's place cannot hang it.
std::optional<uint64_t> HeadHash(const std::string& path) {
  auto file = OpenHostFile(path);
  if (!file) return std::nullopt;
  std::vector<uint8_t> head(kSourceHeadBytes);
  auto filled = file->ReadAt(0, head);
  if (!filled) return std::nullopt;
  // Just the bytes read are hashed, not the zeros that fill the rest of the buffer after a short
  // file.
  return XXH3_64bits(head.data(), *filled);
}

}  // namespace

std::optional<SourceFacts> ReadSourceFacts(const std::string& source, SourceHead head) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return std::nullopt;
  SourceFacts facts;
  facts.path = AbsolutePath(source);
  facts.device_id = static_cast<uint64_t>(st.st_dev);
  facts.inode = static_cast<uint64_t>(st.st_ino);
  facts.mtime_ns = Nanoseconds(st.st_mtim);
  facts.device = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
  facts.folder = S_ISDIR(st.st_mode);
  if (facts.folder) {
    facts.size = static_cast<int64_t>(st.st_size);
    facts.mtime_ns = NewestInFolder(source, facts.mtime_ns);
  } else if (!facts.device) {
    facts.size = static_cast<int64_t>(st.st_size);
    if (head == SourceHead::kRead) facts.head = HeadHash(source);
  }
  return facts;
}

std::string SourceFile(const SourceFacts& facts) {
  if (facts.entry.empty() || facts.path.size() <= facts.entry.size()) return facts.path;
  return facts.path.substr(0, facts.path.size() - facts.entry.size() - 1);
}

void ReadSourceHead(SourceFacts& facts) {
  if (!facts.folder && !facts.device && !facts.head) facts.head = HeadHash(SourceFile(facts));
}

bool SourceStillAt(const std::string& path, uint64_t device_id, uint64_t inode) {
  struct stat st;
  // Inode numbers are unique only within one file system, so both numbers must match.
  return ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == device_id &&
         static_cast<uint64_t>(st.st_ino) == inode;
}

}  // namespace dorv::platform
