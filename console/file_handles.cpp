/*
 * Keeps open files in a map keyed by handle, so closing one frees its number for a later Add.
 */
#include "console/file_handles.h"

namespace dorv::console {

int16_t FileHandles::Add(std::unique_ptr<platform::ReadableFile> file) {
  for (int16_t handle = kFirst; handle <= kLast; ++handle) {
    if (files_.count(handle)) continue;
    files_[handle] = OpenFile{std::move(file), 0};
    return handle;
  }
  return -1;
}

FileHandles::OpenFile* FileHandles::Find(int16_t handle) {
  auto it = files_.find(handle);
  // The pointer stays valid while other handles come and go.
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace dorv::console
