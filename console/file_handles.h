// The files the text loader has open, by DOS-style handle. Handles 0-4 belong to
// the standard devices, so files get 5 upwards, the lowest free one first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/readable_file.h"

namespace dorv::console {

class FileHandles {
 public:
  struct OpenFile {
    std::unique_ptr<platform::ReadableFile> file;
    uint64_t position = 0;  // where the next read starts
  };

  // The new handle, or -1 when every handle is taken.
  int16_t Add(std::unique_ptr<platform::ReadableFile> file);
  OpenFile* Find(int16_t handle);
  void Close(int16_t handle) { files_.erase(handle); }
  void CloseAll() { files_.clear(); }

 private:
  static constexpr int16_t kFirst = 5;
  static constexpr int16_t kLast = 254;
  std::map<int16_t, OpenFile> files_;
};

}  // namespace dorv::console
