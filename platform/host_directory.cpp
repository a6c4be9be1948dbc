/*
 * Shows a host folder as a read-only disk. Root() works out the label and hands it to a listing,
 * which reads the folder at its first Next, gives out the label and then the entries. The listing
 * keeps short-named entries and host names side by side, so that the entry given last can be
 * turned back into a host path and opened. Subdirectories become further listings of the same
 * kind, without a label.
 */
#include "platform/host_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/code_page_437.h"
#include "platform/folder_entries.h"
#include "platform/short_names.h"

namespace dorv::platform {
namespace {

struct HostEntry {
  std::string host_name;
  struct stat status;
};

// A directory's entries of the kinds a disk holds, sorted by host name; nothing
// when the directory cannot be listed.
std::optional<std::vector<HostEntry>> ReadHostEntries(const std::string& path) {
  // O_DIRECTORY makes the open fail on anything but a directory. Once fdopendir succeeds the
  // stream owns the descriptor, so closedir closes it; only the failure path below closes it
  // directly.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* directory = ::fdopendir(fd);
  if (!directory) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<HostEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each turn because a failed fstatat leaves it set.
    errno = 0;
    dirent* found = ::readdir(directory);
    if (!found) break;
    std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    HostEntry entry{std::string(name), {}};
    // stat follows links without opening anything, so a FIFO cannot block here;
    // a broken link or a loop fails and is left out.
    if (::fstatat(fd, found->d_name, &entry.status, 0) != 0) continue;
    if (!S_ISREG(entry.status.st_mode) && !S_ISDIR(entry.status.st_mode)) continue;
    entries.push_back(std::move(entry));
  }
  // Taken before closedir, which may change errno.
  const bool failed = errno != 0;
  ::closedir(directory);
  if (failed) return std::nullopt;
  std::sort(entries.begin(), entries.end(),
            [](const HostEntry& a, const HostEntry& b) { return a.host_name < b.host_name; });
  return entries;
}

// Read-only follows the owner's write bit alone, whoever runs the program. The size passed for a
// directory is ignored by FolderEntry.
DirectoryEntry EntryOf(const HostEntry& host, const ShortName& name) {
  return FolderEntry(name, host.host_name, S_ISDIR(host.status.st_mode), !(host.status.st_mode & S_IWUSR),
                     static_cast<uint64_t>(host.status.st_size), host.status.st_mtime);
}

class HostListing : public DirectoryListing {
 public:
  HostListing(std::string path, std::optional<DirectoryEntry> label) : path_(std::move(path)), label_(std::move(label)) {}

  Step Next(DirectoryEntry& entry) override {
    // The folder is read before even the label is given, so one that cannot be listed fails on the
    // first call.
    if (!loaded_ && !Load()) return Step::kFailed;
    if (label_) {
      entry = *label_;
      label_.reset();
      // The label has no index in entries_, so both OpenLast methods must give null after it.
      last_ = SIZE_MAX;
      return Step::kEntry;
    }
    if (next_ >= entries_.size()) return Step::kEnd;
    last_ = next_++;
    entry = entries_[last_];
    return Step::kEntry;
  }

  std::unique_ptr<DirectoryListing> OpenLastDirectory() override {
    // The range check also covers a call before the first Next, when last_ is still SIZE_MAX.
    if (last_ >= entries_.size() || !(entries_[last_].attribute & kAttrDirectory)) return nullptr;
    return std::make_unique<HostListing>(path_ + "/" + host_names_[last_], std::nullopt);
  }

  std::unique_ptr<ReadableFile> OpenLastFile() override {
    if (last_ >= entries_.size() || (entries_[last_].attribute & kAttrDirectory)) return nullptr;
    return OpenHostFile(path_ + "/" + host_names_[last_]);
  }

 private:
  bool Load() {
    loaded_ = true;
    auto found = ReadHostEntries(path_);
    if (!found) return false;
    std::vector<std::string> host_names;
    host_names.reserve(found->size());
    for (const HostEntry& host : *found) host_names.push_back(host.host_name);
    // Names are assigned over the whole sorted list at once, one result for each host name at the
    // same index.
    std::vector<std::optional<ShortName>> names = AssignShortNames(host_names);
    entries_.reserve(found->size());
    host_names_.reserve(found->size());
    for (size_t i = 0; i < found->size(); ++i) {
      // An entry left without a short name is dropped from both vectors, so that their indices
      // keep matching.
      if (!names[i]) continue;
      entries_.push_back(EntryOf((*found)[i], *names[i]));
      host_names_.push_back(std::move(host_names[i]));
    }
    return true;
  }

  std::string path_;
  std::optional<DirectoryEntry> label_;  // the root's, given first
  bool loaded_ = false;
  std::vector<DirectoryEntry> entries_;
  // Parallel to entries_: host_names_[i] is the real name behind entries_[i], needed because the
  // short name does not lead back to the file.
  std::vector<std::string> host_names_;
  size_t next_ = 0;
  size_t last_ = SIZE_MAX;
};

// The label udev lists for the device that holds a mounted file system's root.
std::optional<std::string> MountLabel(const std::string& directory, const std::string& labels_by_device) {
  struct stat self, parent;
  if (::stat(directory.c_str(), &self) != 0 || ::stat((directory + "/..").c_str(), &parent) != 0) return std::nullopt;
  // A directory on another device than its parent is a mount point. In "/" the parent is the
  // directory itself, so there the inode numbers are equal instead.
  const bool mount_root = self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
  if (!mount_root) return std::nullopt;
  DIR* labels = ::opendir(labels_by_device.c_str());
  if (!labels) return std::nullopt;
  std::optional<std::string> label;
  std::vector<std::string> names;
  while (dirent* found = ::readdir(labels)) {
    if (found->d_name[0] != '.') names.emplace_back(found->d_name);
  }
  ::closedir(labels);
  // Where several links lead to the same device, the first in bytewise order wins, whatever order
  // readdir gave.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat device;
    // stat follows the link to the device node, whose st_rdev is the number that files on that
    // device carry as st_dev.
    if (::stat((labels_by_device + "/" + name).c_str(), &device) == 0 && S_ISBLK(device.st_mode) &&
        device.st_rdev == self.st_dev) {
      return DecodeUdevName(name);
    }
  }
  return std::nullopt;
}

class HostDirectory : public Volume {
 public:
  HostDirectory(std::string path, std::string labels_by_device)
      : path_(std::move(path)), labels_by_device_(std::move(labels_by_device)) {}

  std::unique_ptr<DirectoryListing> Root() override { return std::make_unique<HostListing>(path_, LabelEntry()); }

  std::optional<uint64_t> FreeBytes() override {
    struct statvfs space;
    if (::statvfs(path_.c_str(), &space) != 0) return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. It is widened
    // first so that the product is computed in 64 bits.
    return uint64_t{space.f_bavail} * space.f_frsize;
  }

  bool WriteVolumeLabel(const ShortName&, uint16_t, uint16_t) override { return false; }
  bool IsHostDirectory() const override { return true; }

 private:
  std::optional<DirectoryEntry> LabelEntry() {
    char resolved[PATH_MAX];
    // Resolving first makes the last component a real name: "games/." or a link to the folder
    // gives the folder's own name.
    if (!::realpath(path_.c_str(), resolved)) return std::nullopt;
    const std::string canonical = resolved;
    // For "/" nothing follows the last slash, so without a mount label the name is empty.
    std::string name = MountLabel(canonical, labels_by_device_)
                           .value_or(canonical.substr(canonical.find_last_of('/') + 1));
    struct stat status;
    std::optional<std::time_t> modified;
    if (::stat(path_.c_str(), &status) == 0) modified = status.st_mtime;
    return FolderLabelEntry(name, modified);
  }

  std::string path_;
  std::string labels_by_device_;
};

}  // namespace

// The folder is opened only to test that it can be listed, then closed again. Each listing opens
// it anew by path, so one that disappears later fails in Next.
std::shared_ptr<Volume> OpenHostDirectory(const std::string& path, const std::string& labels_by_device) {
  DIR* directory = ::opendir(path.c_str());
  if (!directory) return nullptr;
  ::closedir(directory);
  return std::make_shared<HostDirectory>(path, labels_by_device);
}

std::string DecodeUdevName(std::string_view name) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (size_t i = 0; i < name.size(); ++i) {
    // The bound requires both digits to be present; an incomplete or malformed escape is copied as
    // it stands. "MY\x20DISK" becomes "MY DISK": 2 * 16 + 0 is 32, a space.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 && hex(name[i + 3]) >= 0) {
      decoded += static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3]));
      // Together with the loop's own increment this steps over the four characters of the escape.
      i += 3;
      continue;
    }
    decoded += name[i];
  }
  return decoded;
}

}  // namespace dorv::platform
