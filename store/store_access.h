// Internal to the store: the table cursor behind a handle, for the store's own
// tables beside CatTable2. Never included outside store/.
#pragma once

#include "store/keyed_table.h"
#include "store/table_cursor.h"

namespace dorv::store::detail {

struct StoreAccess {
  static TableCursor& Cursor(KeyedTableStore& store, int16_t handle) { return store.TableOf(handle); }
};

}  // namespace dorv::store::detail
