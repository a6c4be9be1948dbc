// A file layer over SQLite's own that serves runs of page reads from one larger
// read: a walk of a table's pages in file order costs one system call per window
// instead of one per page.
#pragma once

namespace dorv::store::detail {

// The name to open connections with; the layer is registered on first use.
const char* ReadWindowVfs();

}  // namespace dorv::store::detail
