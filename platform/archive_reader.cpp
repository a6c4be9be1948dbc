#include "platform/archive_reader.h"

#include <locale.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/archive_library.h"
#include "platform/iso_volume.h"
#include "platform/readable_file.h"
#include "platform/utf8.h"

namespace dorv::platform {
namespace {

// A disk's catalogue holds far fewer; a header bomb stops here.
constexpr size_t kMostMembers = 65536;
constexpr size_t kBufferBytes = 64 * 1024;
constexpr size_t kFirstHeadBytes = 4096;
constexpr uint64_t kSmallestCdImage = kIsoIdentifierEnd;

// The UTF-8 character type for the calling thread while a handle is in use: the
// process's own locale decides what the program prints, so it is left alone.
class ThreadUtf8Ctype {
 public:
  ThreadUtf8Ctype() {
    static const locale_t utf8 = [] {
      locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
      if (!made) made = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t{});
      return made;
    }();
    if (utf8) previous_ = ::uselocale(utf8);
  }
  ~ThreadUtf8Ctype() {
    if (previous_) ::uselocale(previous_);
  }
  ThreadUtf8Ctype(const ThreadUtf8Ctype&) = delete;
  ThreadUtf8Ctype& operator=(const ThreadUtf8Ctype&) = delete;

 private:
  locale_t previous_{};
};

// The archive file read by offset, so that the caller's descriptor keeps its own.
struct FileInput {
  int fd = -1;
  int64_t size = 0;
  int64_t offset = 0;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kBufferBytes);
};

la_ssize_t ReadInput(struct archive*, void* data, const void** out) {
  auto& input = *static_cast<FileInput*>(data);
  *out = input.buffer.data();
  for (;;) {
    const ssize_t got = ::pread(input.fd, input.buffer.data(), input.buffer.size(), input.offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    input.offset += got;
    return got;
  }
}

la_int64_t SeekInput(struct archive*, void* data, la_int64_t offset, int whence) {
  auto& input = *static_cast<FileInput*>(data);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = input.offset;
  if (whence == SEEK_END) base = input.size;
  const int64_t target = base + offset;
  if (target < 0) return ARCHIVE_FATAL;
  input.offset = target;
  return target;
}

la_int64_t SkipInput(struct archive*, void* data, la_int64_t request) {
  auto& input = *static_cast<FileInput*>(data);
  const int64_t step = std::clamp<int64_t>(request, 0, std::max<int64_t>(input.size - input.offset, 0));
  input.offset += step;
  return step;
}

class Handle {
 public:
  explicit Handle(const ArchiveLibrary& library) : library_(library), archive_(library.archive_read_new()) {}
  ~Handle() {
    if (archive_) library_.archive_read_free(archive_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  struct archive* get() const { return archive_; }

 private:
  const ArchiveLibrary& library_;
  struct archive* archive_;
};

bool Enable(const ArchiveLibrary& lib, struct archive* a) {
  using Support = int (*)(struct archive*);
  const Support formats[] = {lib.archive_read_support_format_zip,  lib.archive_read_support_format_7zip,
                             lib.archive_read_support_format_lha,  lib.archive_read_support_format_cab,
                             lib.archive_read_support_format_rar,  lib.archive_read_support_format_rar5,
                             lib.archive_read_support_format_tar,  lib.archive_read_support_format_iso9660,
                             lib.archive_read_support_format_raw};
  for (Support format : formats) {
    if (format(a) != ARCHIVE_OK) return false;
  }
  // A filter the library was built without answers ARCHIVE_WARN and would run an
  // outside program on the data: each is tried once on a handle of its own, and
  // only those the library decodes itself are enabled.
  constexpr size_t kFilters = 7;
  const std::array<Support, kFilters> filters = {
      lib.archive_read_support_filter_gzip, lib.archive_read_support_filter_bzip2,
      lib.archive_read_support_filter_xz,   lib.archive_read_support_filter_lzma,
      lib.archive_read_support_filter_zstd, lib.archive_read_support_filter_lz4,
      lib.archive_read_support_filter_compress};
  static const std::array<bool, kFilters> built_in = [&] {
    std::array<bool, kFilters> usable{};
    for (size_t k = 0; k < kFilters; ++k) {
      Handle probe(lib);
      usable[k] = probe.get() && filters[k](probe.get()) == ARCHIVE_OK;
    }
    return usable;
  }();
  for (size_t k = 0; k < kFilters; ++k) {
    if (built_in[k] && filters[k](a) != ARCHIVE_OK) return false;
  }
  // Takes only a name's bytes; the locale then makes them UTF-8.
  return lib.archive_read_set_options(a, "zip:hdrcharset=CP437,lha:hdrcharset=CP437") == ARCHIVE_OK;
}

std::string ReasonFor(const ArchiveLibrary& lib, struct archive* a) {
  const char* text = lib.archive_error_string(a);
  std::string message = text ? text : "";
  std::transform(message.begin(), message.end(), message.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (message.find("encrypt") != std::string::npos || message.find("passphrase") != std::string::npos) {
    return "encrypted";
  }
  if (message.find("solid") != std::string::npos) return "solid RAR archive";
  if (message.find("truncat") != std::string::npos || message.find("premature") != std::string::npos) {
    return "truncated archive";
  }
  return "damaged archive";
}

bool ValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Character c = DecodeUtf8(bytes);
    if (c.status != Utf8Character::kComplete) return false;
    bytes.remove_prefix(c.length);
  }
  return true;
}

// "./A/./B/" as "A/B"; the rest (absolute paths, ".." steps) is for the reader of
// the members to refuse.
std::string TidyPath(std::string_view path) {
  std::string tidy;
  size_t start = 0;
  const bool absolute = !path.empty() && path.front() == '/';
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view step = path.substr(start, end - start);
    start = end + 1;
    if (step.empty() || step == ".") continue;
    if (!tidy.empty() || absolute) tidy += '/';
    tidy += step;
  }
  return tidy;
}

bool HasRoom(uint64_t bytes) {
  const char* tmpdir = std::getenv("TMPDIR");
  struct statvfs fs;
  if (::statvfs(tmpdir && *tmpdir ? tmpdir : "/tmp", &fs) != 0) return true;  // the write then tells
  return uint64_t{fs.f_bavail} * fs.f_frsize > bytes;
}

class Pass {
 public:
  Pass(const ArchiveLibrary& lib, struct archive* a, const ScanRequest& request, ArchiveScan& scan)
      : lib_(lib), a_(a), request_(request), scan_(scan), buffer_(kBufferBytes) {}

  // Reads the member's data into `data`, starting with what is there already:
  // false with the scan's fault set when it cannot.
  bool ReadRest(InflatedData& data, const ArchiveMember& member, std::span<const uint8_t> head) {
    const bool declared = member.size_known && scan_.kind == ArchiveKind::kArchive;
    if (declared && member.size > request_.limits.most) return Fail("too large to inflate");
    if (declared && member.size > request_.limits.in_memory && !HasRoom(member.size)) {
      return Fail("no room to inflate");
    }
    if (!Add(data, head, declared, member.size)) return false;
    for (;;) {
      const la_ssize_t got = lib_.archive_read_data(a_, buffer_.data(), buffer_.size());
      if (got < 0) return Fail(ReasonFor(lib_, a_));
      if (got == 0) return true;
      if (!Add(data, std::span(buffer_.data(), static_cast<size_t>(got)), declared, member.size)) return false;
    }
  }

  // The member's first `bytes` (counting those in head already), fewer when it is
  // shorter; false on a fault.
  bool Head(std::vector<uint8_t>& head, size_t bytes) {
    size_t filled = head.size();
    head.resize(bytes);
    while (filled < head.size()) {
      const la_ssize_t got = lib_.archive_read_data(a_, head.data() + filled, head.size() - filled);
      if (got < 0) return Fail(ReasonFor(lib_, a_));
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    head.resize(filled);
    return true;
  }

  // Reads the rest of the member, keeping nothing: false when its data is damaged.
  bool ReadsToEnd() {
    for (;;) {
      const la_ssize_t got = lib_.archive_read_data(a_, buffer_.data(), buffer_.size());
      if (got < 0) return false;
      if (got == 0) return true;
    }
  }

  bool Fail(std::string reason) {
    scan_.fault = std::move(reason);
    scan_.inflated.reset();
    return false;
  }

 private:
  bool Add(InflatedData& data, std::span<const uint8_t> bytes, bool declared, uint64_t size) {
    if (declared && bytes.size() > size - data.size()) return Fail("larger than it says");
    switch (data.Add(bytes)) {
      case InflatedData::Append::kOk:
        return true;
      case InflatedData::Append::kTooLarge:
        return Fail("too large to inflate");
      case InflatedData::Append::kFailed:
        break;
    }
    return Fail("no room to inflate");
  }

  const ArchiveLibrary& lib_;
  struct archive* a_;
  const ScanRequest& request_;
  ArchiveScan& scan_;
  std::vector<uint8_t> buffer_;
};

// A handle over the file at fd with the formats enabled, open; it keeps what it
// reads from in one place, so that it can outlive the call that opened it.
struct OpenArchive {
  const ArchiveLibrary* lib = nullptr;
  FileInput input;
  std::unique_ptr<Handle> handle;
  int owned_fd = -1;
  ~OpenArchive() {
    handle.reset();
    if (owned_fd >= 0) ::close(owned_fd);
  }
  struct archive* get() const { return handle->get(); }
};

// Null when the file is not one libarchive opens with these formats.
std::unique_ptr<OpenArchive> Open(int fd, bool own_copy) {
  auto open = std::make_unique<OpenArchive>();
  open->lib = LoadArchiveLibrary();
  struct stat st;
  if (!open->lib || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (own_copy) {
    fd = open->owned_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
  }
  open->input.fd = fd;
  open->input.size = static_cast<int64_t>(st.st_size);
  const ArchiveLibrary& lib = *open->lib;
  open->handle = std::make_unique<Handle>(lib);
  struct archive* a = open->get();
  if (!a || !Enable(lib, a)) return nullptr;
  lib.archive_read_set_read_callback(a, ReadInput);
  lib.archive_read_set_seek_callback(a, SeekInput);
  lib.archive_read_set_skip_callback(a, SkipInput);
  lib.archive_read_set_callback_data(a, &open->input);
  if (lib.archive_read_open1(a) != ARCHIVE_OK) return nullptr;
  return open;
}

}  // namespace

// A RAR 4 archive whose main header (type 73h, after the 7-byte marker and the
// header's CRC) has the solid flag (0008h): refused before the library reads it,
// since its solid RAR 4 reader is the one this program does not trust.
bool SolidRar4(int fd) {
  std::array<uint8_t, 12> head{};
  auto got = ReadFromDescriptor(fd, 0, head);
  return got && *got == head.size() && std::memcmp(head.data(), "Rar!\x1a\x07\x00", 7) == 0 && head[9] == 0x73 &&
         (head[10] & 0x08) != 0;
}

ArchiveScan ScanArchive(int fd, const ScanRequest& request) {
  ArchiveScan scan;
  if (SolidRar4(fd)) {
    scan.kind = ArchiveKind::kArchive;
    scan.fault = "solid RAR archive";
    return scan;
  }
  ThreadUtf8Ctype utf8;
  std::unique_ptr<OpenArchive> open = Open(fd, false);
  if (!open) return scan;
  const ArchiveLibrary* lib = open->lib;
  struct archive* a = open->get();

  Pass pass(*lib, a, request, scan);
  for (size_t index = 0;; ++index) {
    struct archive_entry* entry = nullptr;
    const int status = lib->archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (index == 0) {
      // Raw data is taken only when a compression filter was found: any file at
      // all would do for the raw format.
      const bool raw = lib->archive_format(a) == ARCHIVE_FORMAT_RAW;
      if (raw && lib->archive_filter_code(a, 0) == ARCHIVE_FILTER_NONE) return scan;
      scan.kind = raw ? ArchiveKind::kCompressed : ArchiveKind::kArchive;
    }
    if (status < ARCHIVE_WARN) {
      pass.Fail(ReasonFor(*lib, a));
      return scan;
    }
    if (index >= kMostMembers) {
      pass.Fail("too many entries");
      return scan;
    }
    const auto type = lib->archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) continue;
    const char* name = lib->archive_entry_pathname(entry);
    if (!name && scan.kind == ArchiveKind::kArchive) continue;
    ArchiveMember member;
    member.index = index;
    member.path = TidyPath(name ? name : "");
    member.cp437_name = !ValidUtf8(member.path);
    member.directory = type == AE_IFDIR;
    member.size_known = scan.kind == ArchiveKind::kArchive && lib->archive_entry_size_is_set(entry);
    member.size = member.size_known ? static_cast<uint64_t>(std::max<la_int64_t>(lib->archive_entry_size(entry), 0)) : 0;
    member.mtime = static_cast<int64_t>(lib->archive_entry_mtime(entry));
    if (!member.directory && lib->archive_entry_is_encrypted(entry)) {
      pass.Fail("encrypted");
      return scan;
    }

    if (scan.kind == ArchiveKind::kCompressed) {
      if (request.inflate_compressed) {
        auto data = std::make_shared<InflatedData>(request.limits);
        if (!pass.ReadRest(*data, member, {})) return scan;
        scan.inflated = std::move(data);
      }
      scan.members.push_back(std::move(member));
      break;
    }

    if (!member.directory && request.is_image) {
      // A FAT image shows in its first sectors; only what is not one, and is large
      // enough to be a CD image, is read on, as far as a CD's volume descriptor.
      std::vector<uint8_t> head;
      for (size_t bytes : {kFirstHeadBytes, kMemberHeadBytes}) {
        if (!pass.Head(head, bytes)) return scan;
        member.image = request.is_image(head, member.size_known ? member.size : head.size());
        if (member.image || head.size() < bytes || (member.size_known && member.size < kSmallestCdImage)) break;
      }
      // A boot sector's jump that does not mount may be an image whose data came
      // out garbled: its check value, at the end, tells. A damaged one stays a
      // disk, not ready, rather than vanishing from the archive's disks.
      if (!member.image && !head.empty() && (head[0] == 0xEB || head[0] == 0xE9) && !pass.ReadsToEnd()) {
        member.image = true;
      }
    }
    scan.members.push_back(std::move(member));
  }
  return scan;
}


MemberData OpenMemberData(int fd, size_t index, const std::string& path, const InflateLimits& limits) {
  MemberData result;
  ThreadUtf8Ctype utf8;
  std::shared_ptr<OpenArchive> open = Open(fd, true);
  if (!open) return {nullptr, "damaged archive"};
  const ArchiveLibrary& lib = *open->lib;
  struct archive_entry* entry = nullptr;
  for (size_t k = 0; k <= index; ++k) {
    if (lib.archive_read_next_header(open->get(), &entry) < ARCHIVE_WARN) return {nullptr, ReasonFor(lib, open->get())};
  }
  const char* name = lib.archive_entry_pathname(entry);
  if (lib.archive_entry_filetype(entry) != AE_IFREG || (!path.empty() && (!name || TidyPath(name) != path))) {
    return {nullptr, "changed archive"};
  }
  if (lib.archive_entry_is_encrypted(entry)) return {nullptr, "encrypted"};
  const bool raw = lib.archive_format(open->get()) == ARCHIVE_FORMAT_RAW;
  if (raw || !lib.archive_entry_size_is_set(entry)) {
    ScanRequest request;
    request.limits = limits;
    ArchiveScan scan;
    scan.kind = raw ? ArchiveKind::kCompressed : ArchiveKind::kArchive;
    Pass pass(lib, open->get(), request, scan);
    auto data = std::make_shared<InflatedData>(limits);
    if (!pass.ReadRest(*data, ArchiveMember{}, {})) return {nullptr, scan.fault};
    return {data, std::nullopt};
  }
  const uint64_t size = static_cast<uint64_t>(std::max<la_int64_t>(lib.archive_entry_size(entry), 0));
  if (size > limits.most) return {nullptr, "too large to inflate"};
  if (size > limits.in_memory && !HasRoom(size)) return {nullptr, "no room to inflate"};
  InflatedData::Pull pull = [open](std::span<uint8_t> out) -> std::optional<size_t> {
    ThreadUtf8Ctype thread_utf8;
    const la_ssize_t got = open->lib->archive_read_data(open->get(), out.data(), out.size());
    if (got < 0) return std::nullopt;
    return static_cast<size_t>(got);
  };
  return {std::make_shared<InflatedData>(limits, size, std::move(pull)), std::nullopt};
}

}  // namespace dorv::platform
