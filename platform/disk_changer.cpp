/*
 * Turns a drive's source list into disks in order and steps through them one way. ExpandSources
 * makes the names, the constructor one disk for each, and SplitCurrent puts an archive's images in
 * the place of the disk at index_. An index_ equal to the number of disks means an empty drive, so
 * it is checked before a disk is read.
 */
#include "platform/disk_changer.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>

namespace dorv::platform {

std::vector<std::string> ExpandSources(std::string_view value) {
  std::vector<std::string> disks;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(':', start);
    if (end == std::string_view::npos) end = value.size();
    std::string source(value.substr(start, end - start));
    start = end + 1;
    // An empty value, a doubled ":" or a closing one names no disk.
    if (source.empty()) continue;
    if (source.find_first_of("*?[") == std::string::npos) {
      disks.push_back(std::move(source));
      continue;
    }
    // Sorted here, not by glob(3), whose order follows the locale.
    glob_t matches{};
    const bool directories_only = source.back() == '/';
    if (::glob(source.c_str(), GLOB_NOSORT, nullptr, &matches) == 0) {
      std::vector<std::string> found;
      for (size_t i = 0; i < matches.gl_pathc; ++i) {
        struct stat st;
        if (directories_only && (::stat(matches.gl_pathv[i], &st) != 0 || !S_ISDIR(st.st_mode))) continue;
        found.emplace_back(matches.gl_pathv[i]);
      }
      std::sort(found.begin(), found.end());
      disks.insert(disks.end(), found.begin(), found.end());
    }
    ::globfree(&matches);
  }
  return disks;
}

DiskChanger::DiskChanger(std::vector<std::string> sources) {
  disks_.reserve(sources.size());
  for (std::string& source : sources) disks_.push_back({std::move(source), std::nullopt, {}});
}

std::optional<std::string> DiskChanger::Current() const {
  if (index_ >= disks_.size()) return std::nullopt;
  return disks_[index_].source;
}

const DiskChanger::Disk* DiskChanger::CurrentDisk() const {
  return index_ < disks_.size() ? &disks_[index_] : nullptr;
}

// The list may be reallocated here, so a pointer from CurrentDisk must not be kept across this
// call.
void DiskChanger::SplitCurrent(const std::vector<ArchiveImage>& found) {
  if (index_ >= disks_.size() || disks_[index_].image || found.empty()) return;
  const std::string source = disks_[index_].source;
  std::vector<Disk> images;
  images.reserve(found.size());
  for (size_t k = 0; k < found.size(); ++k) images.push_back({source, k, found[k].path, found[k].member});
  disks_[index_] = std::move(images.front());
  // The other images go ahead of the later disks: A and B, with three images in A, become A0, A1,
  // A2, B.
  disks_.insert(disks_.begin() + static_cast<std::ptrdiff_t>(index_) + 1, std::make_move_iterator(images.begin() + 1),
                std::make_move_iterator(images.end()));
}

void DiskChanger::Next() {
  // Images count as disks, so a lone archive split in two does run out.
  if (disks_.size() > 1 && index_ < disks_.size()) ++index_;
}

}  // namespace dorv::platform
