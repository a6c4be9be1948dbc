// The new catalogue is built under a name of its own beside DORV-DB2.MDB and given
// that name only once it is complete and on disk: whenever the converter dies, the
// name holds a whole conversion or nothing, and dorv never takes up a part of one.
//
// The staged name says what the file is and whose: DORV-DB2.MDB followed by
// ".unfinished-conversion-<pid>" ("-<pid>-<n>" for a further one of the same
// process). Its owner holds an exclusive flock on it for its whole run, so a staged
// file whose lock can be taken has been abandoned.
#pragma once

#include <string>

namespace dorv::converter {

// Whether anything is named as final_path under the case rule of the programs'
// files (a directory of that name too: the catalogue cannot go there either).
bool CatalogueNameTaken(const std::string& final_path);

// Removes the abandoned staged files of final_path, each with its journal; never a
// running converter's, nor an entry that is not a regular file.
void RemoveAbandonedStagedFiles(const std::string& final_path);

// One staged file, created empty and locked. Failures of the file system are
// StoreFailures naming the file.
class StagedCatalogue {
 public:
  explicit StagedCatalogue(std::string final_path);
  // An unpublished file is removed; the lock goes with the descriptor. The
  // database in it must be closed by then, or at least never used again.
  ~StagedCatalogue();
  StagedCatalogue(const StagedCatalogue&) = delete;
  StagedCatalogue& operator=(const StagedCatalogue&) = delete;

  const std::string& path() const { return path_; }

  // Syncs the file and, only if the final name is free under the case rule, moves
  // the file there and syncs the directory. False when the name is taken: the file
  // stays staged. The database in it must be closed first.
  bool Publish();

 private:
  std::string final_path_;
  std::string path_;
  int fd_ = -1;
  bool published_ = false;
};

}  // namespace dorv::converter
