// The store's one failure: an SQLite error, or a misuse of a handle, turned into
// the report that ends the program (the database file named, then the message).
// The program frame reports any std::exception; the store needs nothing of it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace dorv::store {

struct StoreFailure : std::runtime_error {
  StoreFailure(std::string_view database_path, std::string_view message);
  std::string database_path;
};

}  // namespace dorv::store
