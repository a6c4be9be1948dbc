// The store's one failure: an SQLite error, or a misuse of a handle, turned into
// the report that ends the program (the database file named, then the message).
#pragma once

#include <string>
#include <string_view>

#include "console/program_main.h"

namespace dorv::store {

struct StoreFailure : console::FatalError {
  StoreFailure(std::string_view database_path, std::string_view message);
  std::string database_path;
};

}  // namespace dorv::store
