// A library opened with dlopen and bound call by call, for the libraries Dorv
// loads only where they are needed rather than links.
#pragma once

namespace dorv::platform {

// The calls of one library; the handle is never closed, as the library's state
// outlives any one use of it.
class LibrarySymbols {
 public:
  // mode: dlopen's flags.
  LibrarySymbols(const char* file, int mode);

  bool loaded() const { return handle_ != nullptr; }
  // Whether every call bound so far was found.
  bool complete() const { return loaded() && complete_; }

  // Binds call to the symbol of that name, null when it is missing.
  template <typename Call>
  void Bind(Call& call, const char* name) {
    call = reinterpret_cast<Call>(Find(name));
    complete_ = complete_ && call != nullptr;
  }

 private:
  void* Find(const char* name) const;

  void* handle_;
  bool complete_ = true;
};

// The library bound by bind_all(symbols, library), or null when it cannot be
// loaded or misses a call. Each Library type is bound once per process, by the
// first caller.
template <typename Library, typename BindAll>
const Library* LoadLibraryOnce(const char* file, int mode, BindAll bind_all) {
  static const Library* const bound = [&]() -> const Library* {
    LibrarySymbols symbols(file, mode);
    if (!symbols.loaded()) return nullptr;
    static Library library;
    bind_all(symbols, library);
    return symbols.complete() ? &library : nullptr;
  }();
  return bound;
}

}  // namespace dorv::platform
