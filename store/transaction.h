// A unit of changes to one database of the keyed table store.
#pragma once

#include <cstdint>
#include <memory>

namespace dorv::store {

class KeyedTableStore;
namespace detail {
class Connection;
}  // namespace detail

// Makes the changes to one database a unit, kept whole or not at all: begun on
// construction, rolled back on destruction unless committed. The database is the
// one that holds the handle's table; the transaction covers all its tables.
class Transaction {
 public:
  Transaction(KeyedTableStore& store, int16_t handle);
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;

  void Commit();
  void Rollback();
  bool active() const { return connection_ != nullptr; }

 private:
  std::shared_ptr<detail::Connection> connection_;
};

}  // namespace dorv::store
