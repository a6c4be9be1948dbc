#include "store/read_window_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace dorv::store::detail {
namespace {

constexpr int kWindowBytes = 128 * 1024;
// A window begins a little before the read that asks for it: a table's pages
// are read mostly onward, now and then one page back.
constexpr int kWindowBack = 16 * 1024;
constexpr size_t kPageAlign = 4096;

// The bytes of one read of the main database file, kept while they cannot have
// changed: SQLite only reads under a lock, and every lock change, write or
// truncation drops them. In WAL mode another process may write while the file
// stays locked, so a file that maps shared memory never keeps a window.
struct WindowFile {
  sqlite3_file base;  // first: SQLite sees this
  sqlite3_file* real;
  bool windowed;
  char* buffer;
  sqlite3_int64 window_offset;
  int window_size;
  int window_used;          // bytes of the window read so far
  int run;                  // reads in a row, each where the one before ended
  sqlite3_int64 last_end;   // where the last read ended; -1 when unknown
  sqlite3_int64 file_size;  // while locked; -1 when unknown
};

sqlite3_vfs* Real(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
WindowFile* Of(sqlite3_file* file) { return reinterpret_cast<WindowFile*>(file); }
sqlite3_file* RealFile(sqlite3_file* file) { return Of(file)->real; }

void Forget(WindowFile* w) {
  w->window_size = 0;
  w->window_used = 0;
  w->run = 0;
  w->file_size = -1;
  w->last_end = -1;
}

int Close(sqlite3_file* file) {
  WindowFile* w = Of(file);
  int rc = w->real->pMethods->xClose(w->real);
  std::free(w->buffer);
  w->buffer = nullptr;
  return rc;
}

int PassRead(WindowFile* w, void* out, int amount, sqlite3_int64 offset) {
  return w->real->pMethods->xRead(w->real, out, amount, offset);
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  WindowFile* w = Of(file);
  if (!w->windowed || amount <= 0) return PassRead(w, out, amount, offset);
  if (w->window_size > 0 && offset >= w->window_offset &&
      offset + amount <= w->window_offset + w->window_size) {
    std::memcpy(out, w->buffer + (offset - w->window_offset), static_cast<size_t>(amount));
    w->last_end = offset + amount;
    w->window_used += amount;
    return SQLITE_OK;
  }
  // A window is read after a few reads in a row, or just past a window that was
  // mostly used: the pages of a table written in order lie mostly in order, with
  // a few others between them. Reads here and there never pay for one.
  w->run = w->last_end >= 0 && offset == w->last_end ? w->run + 1 : 0;
  const sqlite3_int64 window_end = w->window_offset + w->window_size;
  const bool onward = w->window_size > 0 && w->window_used * 2 >= w->window_size && offset >= window_end - amount &&
                      offset < window_end + kWindowBytes;
  w->last_end = offset + amount;
  if ((!onward && w->run < 2) || amount > kWindowBytes / 2) return PassRead(w, out, amount, offset);
  if (w->file_size < 0 && w->real->pMethods->xFileSize(w->real, &w->file_size) != SQLITE_OK) {
    w->file_size = -1;
    return PassRead(w, out, amount, offset);
  }
  const sqlite3_int64 start = std::max<sqlite3_int64>(0, (offset - kWindowBack) / kPageAlign * kPageAlign);
  const sqlite3_int64 size = std::min<sqlite3_int64>(kWindowBytes, w->file_size - start);
  if (size < offset - start + amount) return PassRead(w, out, amount, offset);
  // The kernel copies into an aligned buffer several times faster.
  if (!w->buffer) w->buffer = static_cast<char*>(std::aligned_alloc(kPageAlign, kWindowBytes));
  if (!w->buffer) return PassRead(w, out, amount, offset);
  w->window_size = 0;
  if (PassRead(w, w->buffer, static_cast<int>(size), start) != SQLITE_OK) return PassRead(w, out, amount, offset);
  w->window_offset = start;
  w->window_size = static_cast<int>(size);
  w->window_used = amount;
  std::memcpy(out, w->buffer + (offset - start), static_cast<size_t>(amount));
  return SQLITE_OK;
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  Forget(Of(file));
  return RealFile(file)->pMethods->xWrite(RealFile(file), data, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  Forget(Of(file));
  return RealFile(file)->pMethods->xTruncate(RealFile(file), size);
}
int Sync(sqlite3_file* file, int flags) { return RealFile(file)->pMethods->xSync(RealFile(file), flags); }
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return RealFile(file)->pMethods->xFileSize(RealFile(file), size);
}
int Lock(sqlite3_file* file, int level) {
  Forget(Of(file));
  return RealFile(file)->pMethods->xLock(RealFile(file), level);
}
int Unlock(sqlite3_file* file, int level) {
  Forget(Of(file));
  return RealFile(file)->pMethods->xUnlock(RealFile(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return RealFile(file)->pMethods->xCheckReservedLock(RealFile(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  return RealFile(file)->pMethods->xFileControl(RealFile(file), op, arg);
}
int SectorSize(sqlite3_file* file) { return RealFile(file)->pMethods->xSectorSize(RealFile(file)); }
int DeviceCharacteristics(sqlite3_file* file) {
  return RealFile(file)->pMethods->xDeviceCharacteristics(RealFile(file));
}
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  WindowFile* w = Of(file);
  w->windowed = false;
  Forget(w);
  if (w->real->pMethods->iVersion < 2 || !w->real->pMethods->xShmMap) return SQLITE_IOERR_SHMMAP;
  return w->real->pMethods->xShmMap(w->real, region, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return RealFile(file)->pMethods->xShmLock(RealFile(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { RealFile(file)->pMethods->xShmBarrier(RealFile(file)); }
int ShmUnmap(sqlite3_file* file, int delete_flag) {
  return RealFile(file)->pMethods->xShmUnmap(RealFile(file), delete_flag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return RealFile(file)->pMethods->xFetch(RealFile(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return RealFile(file)->pMethods->xUnfetch(RealFile(file), offset, page);
}

// One table of methods per version the real files may have: SQLite asks for the
// later methods by the version alone.
sqlite3_io_methods MethodsOf(int version) {
  sqlite3_io_methods methods{};
  methods.iVersion = version;
  methods.xClose = Close;
  methods.xRead = Read;
  methods.xWrite = Write;
  methods.xTruncate = Truncate;
  methods.xSync = Sync;
  methods.xFileSize = FileSize;
  methods.xLock = Lock;
  methods.xUnlock = Unlock;
  methods.xCheckReservedLock = CheckReservedLock;
  methods.xFileControl = FileControl;
  methods.xSectorSize = SectorSize;
  methods.xDeviceCharacteristics = DeviceCharacteristics;
  if (version >= 2) {
    methods.xShmMap = ShmMap;
    methods.xShmLock = ShmLock;
    methods.xShmBarrier = ShmBarrier;
    methods.xShmUnmap = ShmUnmap;
  }
  if (version >= 3) {
    methods.xFetch = Fetch;
    methods.xUnfetch = Unfetch;
  }
  return methods;
}

const sqlite3_io_methods kMethods[] = {MethodsOf(1), MethodsOf(2), MethodsOf(3)};

constexpr int RealFileOffset() {
  return static_cast<int>((sizeof(WindowFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                          alignof(std::max_align_t));
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* w = Of(file);
  std::memset(w, 0, sizeof(WindowFile));
  w->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + RealFileOffset());
  Forget(w);
  int rc = Real(vfs)->xOpen(Real(vfs), name, w->real, flags, out_flags);
  if (rc != SQLITE_OK || !w->real->pMethods) {
    // A real file that was set up is closed by its own method, now or through ours.
    if (w->real->pMethods) w->real->pMethods->xClose(w->real);
    file->pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  w->windowed = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  int version = std::clamp(w->real->pMethods->iVersion, 1, 3);
  file->pMethods = &kMethods[version - 1];
  return SQLITE_OK;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) { return Real(vfs)->xDelete(Real(vfs), name, sync_dir); }
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Real(vfs)->xAccess(Real(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Real(vfs)->xFullPathname(Real(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Real(vfs)->xDlOpen(Real(vfs), name); }
void DlError(sqlite3_vfs* vfs, int size, char* out) { Real(vfs)->xDlError(Real(vfs), size, out); }
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Real(vfs)->xDlSym(Real(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { Real(vfs)->xDlClose(Real(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) { return Real(vfs)->xRandomness(Real(vfs), size, out); }
int Sleep(sqlite3_vfs* vfs, int microseconds) { return Real(vfs)->xSleep(Real(vfs), microseconds); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Real(vfs)->xCurrentTime(Real(vfs), out); }
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return Real(vfs)->xGetLastError ? Real(vfs)->xGetLastError(Real(vfs), size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Real(vfs)->xCurrentTimeInt64(Real(vfs), out);
}

sqlite3_vfs* Register() {
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (!real) return nullptr;
  static sqlite3_vfs vfs{};
  vfs.iVersion = std::min(real->iVersion, 2);
  vfs.szOsFile = RealFileOffset() + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = "dorv-read-window";
  vfs.pAppData = real;
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
  vfs.xFullPathname = FullPathname;
  vfs.xDlOpen = DlOpen;
  vfs.xDlError = DlError;
  vfs.xDlSym = DlSym;
  vfs.xDlClose = DlClose;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xCurrentTime = CurrentTime;
  vfs.xGetLastError = GetLastError;
  if (vfs.iVersion >= 2) vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  return &vfs;
}

}  // namespace

const char* ReadWindowVfs() {
  static sqlite3_vfs* vfs = Register();
  return vfs ? vfs->zName : nullptr;
}

}  // namespace dorv::store::detail
