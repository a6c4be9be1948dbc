// CD images for tests, made by genisoimage from a folder.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fat_image.h"

namespace dorv::testing {

// The folder's files as an ISO 9660 image at path; names gives the name
// extensions ("-J", "-R", both or none).
inline void MakeCdImage(const std::string& folder, const std::string& path, const std::string& volume_id,
                        const std::vector<std::string>& names = {"-J", "-R"}) {
  std::vector<std::string> argv = {"genisoimage", "-quiet", "-input-charset", "utf-8", "-V", volume_id, "-o", path};
  argv.insert(argv.begin() + 2, names.begin(), names.end());
  argv.push_back(folder);
  MustRun(argv);
}

}  // namespace dorv::testing
