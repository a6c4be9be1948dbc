// The disks of one drive. A drive's variable names its sources; each is one disk,
// except an archive of several disk images, which is one disk per image once it
// has been looked into. One disk is in the drive at a time, the first at start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::platform {

// The disks a drive variable's value names: sources separated by ":", each a path
// or, when it holds "*", "?" or "[", a glob(3) pattern whose matches come in
// bytewise name order; a pattern ending in "/" matches directories only. A
// pattern that matches nothing adds no disk; no shell is involved.
std::vector<std::string> ExpandSources(std::string_view value);

// A disk image inside an archive: its path there and its place among the
// archive's members.
struct ArchiveImage {
  std::string path;
  size_t member = 0;
};

class DiskChanger {
 public:
  struct Disk {
    std::string source;
    std::optional<size_t> image;  // which of the source's images, once it is known to hold them
    std::string entry;            // that image's path inside the source
    size_t member = 0;            // and its place among the source's members
  };

  explicit DiskChanger(std::vector<std::string> sources);

  // The source in the drive; nothing once a changer has run out of disks.
  std::optional<std::string> Current() const;
  const Disk* CurrentDisk() const;
  // The disk in the drive holds these images: each becomes a disk of its own,
  // the first of them in the drive. Pre: the disk was not split before, and
  // entries is not empty.
  void SplitCurrent(const std::vector<ArchiveImage>& images);
  // The next-disk step: with several disks the next one goes in, and after the
  // last the drive is empty; a single disk stays in the drive.
  void Next();
  size_t size() const { return disks_.size(); }
  // Which disk is in the drive, from 0; size() once the changer has run out.
  size_t index() const { return index_; }

 private:
  std::vector<Disk> disks_;
  size_t index_ = 0;
};

}  // namespace dorv::platform
