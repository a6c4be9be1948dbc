/*
 * Holds a transaction on the connection behind a table handle and rolls it back on destruction
 * unless it has ended. A null connection_ marks one ended or moved from, on which Commit and
 * Rollback do nothing.
 */
#include "store/transaction.h"

#include <utility>

#include "store/connection.h"
#include "store/keyed_table.h"
#include "store/table_cursor.h"

namespace dorv::store {

Transaction::Transaction(KeyedTableStore& store, int16_t handle)
    : connection_(store.TableOf(handle).shared_connection()) {
  if (connection_->in_transaction()) connection_->Fail("a transaction is already open");
  connection_->BeforeChange();
  // IMMEDIATE takes the write lock now, not at the first write.
  connection_->Execute(connection_->access() == Access::kReadOnly ? "BEGIN" : "BEGIN IMMEDIATE");
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::move(other.connection_)) {}

Transaction::~Transaction() {
  try {
    Rollback();
  } catch (const StoreFailure&) {
    // Closing the database rolls back what is left.
  }
}

void Transaction::Commit() {
  if (!connection_) return;
  auto connection = std::move(connection_);
  connection->BeforeChange();
  connection->Execute("COMMIT");
}

void Transaction::Rollback() {
  if (!connection_) return;
  auto connection = std::move(connection_);
  connection->BeforeChange();
  // SQLite rolls back by itself after some errors, and a ROLLBACK would then fail.
  if (connection->in_transaction()) connection->Execute("ROLLBACK");
}

}  // namespace dorv::store
