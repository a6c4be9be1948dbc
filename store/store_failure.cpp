/*
 * Composes the failure's text at construction, so what() starts with the database path while
 * database_path keeps it bare; an empty path adds no prefix.
 */
#include "store/store_failure.h"

namespace dorv::store {
namespace {

std::string Report(std::string_view database_path, std::string_view message) {
  if (database_path.empty()) return std::string(message);
  return std::string(database_path) + ": " + std::string(message);
}

}  // namespace

StoreFailure::StoreFailure(std::string_view path, std::string_view message)
    : std::runtime_error(Report(path, message)), database_path(path) {}

}  // namespace dorv::store
