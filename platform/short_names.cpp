#include "platform/short_names.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/ascii.h"
#include "platform/code_page_437.h"

namespace dorv::platform {
namespace {

constexpr size_t kBaseLength = 8;
constexpr size_t kExtensionLength = 3;
constexpr int kLargestTail = 999999;  // "~999999" leaves one character of basis

bool Control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// What a valid 8.3 name may hold as it stands.
bool PlainShortNameCharacter(unsigned char c) {
  if (c >= 0x80 || Control(c)) return false;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// A character of an alias: upper case, and "_" for what a short name may not
// hold. Code page 437 letters stay, as DOS keeps them in short names.
char AliasCharacter(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c >= 0x80) return ch;
  if (Control(c) || std::strchr("\"*+,./:;<=>?[\\]| ", c) != nullptr) return '_';
  return AsciiUpper(ch);
}

ShortName Pack(std::string_view base, std::string_view extension) {
  ShortName packed;
  packed.fill(' ');
  std::copy(base.begin(), base.end(), packed.begin());
  std::copy(extension.begin(), extension.end(), packed.begin() + kBaseLength);
  return packed;
}

struct ShortNameHash {
  size_t operator()(const ShortName& name) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
  }
};

// The basis and extension of an alias: blanks and leading dots dropped, the
// basis what comes before the first remaining dot (at most 8 characters), the
// extension the first three after the last.
std::pair<std::string, std::string> AliasParts(std::string_view name) {
  std::string squeezed;
  for (char c : name) {
    if (c != ' ') squeezed += c;
  }
  size_t first = squeezed.find_first_not_of('.');
  squeezed.erase(0, first == std::string::npos ? squeezed.size() : first);
  std::string basis, extension;
  for (char c : squeezed.substr(0, squeezed.find('.'))) {
    if (basis.size() < kBaseLength) basis += AliasCharacter(c);
  }
  if (size_t dot = squeezed.rfind('.'); dot != std::string::npos) {
    for (char c : squeezed.substr(dot + 1, kExtensionLength)) extension += AliasCharacter(c);
  }
  if (basis.empty()) basis = "_";
  return {basis, extension};
}

}  // namespace

std::optional<ShortName> ValidShortName(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > kBaseLength || extension.size() > kExtensionLength) return std::nullopt;
  if (dot != std::string_view::npos && extension.empty()) return std::nullopt;  // "NAME."
  for (std::string_view part : {base, extension}) {
    for (char c : part) {
      if (!PlainShortNameCharacter(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  return Pack(AsciiUpperCased(base), AsciiUpperCased(extension));
}

std::vector<std::optional<ShortName>> AssignShortNames(std::span<const std::string> host_names) {
  std::vector<std::optional<ShortName>> assigned(host_names.size());
  std::vector<std::string> folded(host_names.size());
  std::unordered_set<ShortName, ShortNameHash> taken;
  taken.reserve(host_names.size() * 2);
  // Kept names first, so that an alias never takes a name a later entry keeps. A
  // lossy fold is no name of the entry's own, so it is never kept.
  for (size_t i = 0; i < host_names.size(); ++i) {
    auto exact = Utf8ToCp437Exact(host_names[i]);
    folded[i] = exact ? std::move(*exact) : Utf8ToCp437Underscored(host_names[i]);
    auto valid = exact ? ValidShortName(folded[i]) : std::nullopt;
    if (valid && taken.insert(*valid).second) assigned[i] = *valid;
  }
  // The lowest free number of a basis only grows as names are taken, so each
  // basis resumes where it stopped: a folder of 10,000 alike names stays linear.
  std::unordered_map<std::string, int> next_tail;
  for (size_t i = 0; i < folded.size(); ++i) {
    if (assigned[i]) continue;
    auto [basis, extension] = AliasParts(folded[i]);
    int& tail = next_tail.try_emplace(basis.substr(0, 6) + "." + extension, 1).first->second;
    for (; tail <= kLargestTail; ++tail) {
      std::string suffix = "~" + std::to_string(tail);
      ShortName alias = Pack(basis.substr(0, kBaseLength - suffix.size()) + suffix, extension);
      if (taken.insert(alias).second) {
        assigned[i] = alias;
        break;
      }
    }
  }
  return assigned;
}

std::string DosLabel(std::string_view name) {
  std::string label;
  for (char ch : name.substr(0, 11)) {
    auto c = static_cast<unsigned char>(ch);
    bool refused = c < 0x80 && (Control(c) || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr);
    label += refused ? '_' : AsciiUpper(ch);
  }
  return label;
}

std::string HostNameLabel(std::string_view host_name) { return DosLabel(Utf8ToCp437Underscored(host_name)); }

}  // namespace dorv::platform
