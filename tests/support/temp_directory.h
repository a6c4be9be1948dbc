// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorv::testing {

class TempDirectory {
 public:
  TempDirectory() {
    // mkdtemp writes the unique name over the six X's in place, so it needs a modifiable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "dorv-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
  }
  // Gives the owner full rights on the top directory first, so that one a test made unreadable or
  // read-only can still be emptied. Errors are discarded because a destructor must not throw.
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same directory a second time, while the other object still used it.
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  // Only joins the path; nothing is created.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // The names of what the directory holds, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier contents; zero bytes are written too, since the string's length counts.
inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Every path under a folder with its bytes ("/" for a directory), to see that a
// run changed nothing there.
inline std::map<std::string, std::string> FolderSnapshot(const std::string& folder) {
  std::map<std::string, std::string> snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Links are tested first because the other two checks follow them, and a link to a file would
    // pass as that file.
    if (entry.is_symlink() || (!entry.is_regular_file() && !entry.is_directory())) {
      snapshot[entry.path().string()] = "(other)";
    } else {
      snapshot[entry.path().string()] = entry.is_directory() ? "/" : ReadWholeFile(entry.path().string());
    }
  }
  return snapshot;
}

}  // namespace dorv::testing
