#include "converter/staged_catalogue.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/host_path.h"
#include "store/store_failure.h"

namespace dorv::converter {
namespace {

constexpr std::string_view kStagedTag = ".unfinished-conversion-";
constexpr std::string_view kJournalSuffix = "-journal";

[[noreturn]] void Fail(const std::string& path) { throw store::StoreFailure(path, std::strerror(errno)); }

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<final name><tag><pid>" or "<final name><tag><pid>-<n>".
bool IsStagedName(std::string_view name, std::string_view final_name) {
  if (!name.starts_with(final_name)) return false;
  name.remove_prefix(final_name.size());
  if (!name.starts_with(kStagedTag)) return false;
  name.remove_prefix(kStagedTag.size());
  size_t dash = name.find('-');
  return AllDigits(name.substr(0, dash)) && (dash == std::string_view::npos || AllDigits(name.substr(dash + 1)));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the path still names the file open under fd: a converter cleaning up may
// have removed it between its creation and its lock.
bool StillNamed(int fd, const std::string& path) {
  struct stat held{}, named{};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named);
}

// True when nothing is left under the name: it was abandoned and is now removed,
// or it was gone already. False when a running converter holds it, or it is
// nothing of ours (not a regular file).
bool RemoveIfAbandoned(const std::string& path) {
  // Not blocking: a FIFO under the name would wait for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat held{};
  bool removed = false;
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, path)) {
    // The journal first: one left without its file could be taken as hot by a
    // later file of the same name.
    unlink((path + std::string(kJournalSuffix)).c_str());
    removed = unlink(path.c_str()) == 0 || errno == ENOENT;
  }
  close(fd);
  return removed;
}

void SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(directory);
  // Some file systems cannot sync a directory at all; they say EINVAL.
  if (fsync(fd) != 0 && errno != EINVAL) {
    int error = errno;
    close(fd);
    errno = error;
    Fail(directory);
  }
  close(fd);
}

}  // namespace

bool CatalogueNameTaken(const std::string& final_path) {
  return platform::ResolveIgnoringCase(final_path).has_value();
}

void RemoveAbandonedStagedFiles(const std::string& final_path) {
  const std::string directory = DirectoryOf(final_path);
  const std::string final_name = NameOf(final_path);
  const std::string prefix = final_path.substr(0, final_path.size() - final_name.size());
  DIR* dir = opendir(directory.c_str());
  if (!dir) return;  // the opening of the databases reports what is wrong with it
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (IsStagedName(name, final_name)) {
      RemoveIfAbandoned(prefix + std::string(name));
    } else if (name.ends_with(kJournalSuffix)) {
      // A journal whose file is gone has no owner to wait for.
      std::string_view file = name.substr(0, name.size() - kJournalSuffix.size());
      struct stat status{};
      if (IsStagedName(file, final_name) && lstat((prefix + std::string(file)).c_str(), &status) != 0 &&
          errno == ENOENT) {
        unlink((prefix + std::string(name)).c_str());
      }
    }
  }
  closedir(dir);
}

StagedCatalogue::StagedCatalogue(std::string final_path) : final_path_(std::move(final_path)) {
  const std::string base = final_path_ + std::string(kStagedTag) + std::to_string(getpid());
  int number = 1;
  // Bounded: each pass either takes a name or moves past one, bar a cleaner racing us.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = number == 1 ? base : base + "-" + std::to_string(number);
    // The permissions SQLite gives the files it creates.
    int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno != EEXIST) Fail(candidate);
      // Left by a dead converter of the same pid, or held by a live one.
      if (!RemoveIfAbandoned(candidate)) ++number;
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, candidate)) {
      fd_ = fd;
      path_ = std::move(candidate);
      return;
    }
    close(fd);  // a converter cleaning up took it away before the lock
  }
  errno = EEXIST;
  Fail(base);
}

StagedCatalogue::~StagedCatalogue() {
  if (!published_) unlink(path_.c_str());
  close(fd_);
}

bool StagedCatalogue::Publish() {
  if (fsync(fd_) != 0) Fail(path_);
  if (CatalogueNameTaken(final_path_)) return false;
  bool linked = false;
  if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_path_.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) Fail(final_path_);
    // No RENAME_NOREPLACE here; a link refuses an existing name as well.
    if (link(path_.c_str(), final_path_.c_str()) == 0) {
      linked = true;
    } else {
      if (errno == EEXIST) return false;
      if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) Fail(final_path_);
      // Neither: a rename straight after the check is the closest this file system allows.
      if (CatalogueNameTaken(final_path_)) return false;
      if (rename(path_.c_str(), final_path_.c_str()) != 0) Fail(final_path_);
    }
  }
  published_ = true;
  SyncDirectory(DirectoryOf(final_path_));
  // A staged name left by a kill here is another name of the finished file, which
  // the next run's clean-up removes.
  if (linked) unlink(path_.c_str());
  return true;
}

}  // namespace dorv::converter
