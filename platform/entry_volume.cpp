#include "platform/entry_volume.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <string_view>

#include "platform/code_page_437.h"
#include "platform/folder_entries.h"
#include "platform/short_names.h"

namespace dorv::platform {
namespace {

struct Node {
  bool directory = false;
  bool timed = false;  // an implied directory takes the time of what it holds
  std::optional<VolumeEntry> source;
  int64_t mtime = 0;
  std::map<std::string, Node> children;  // bytewise name order, as a folder's

  // Filled once the tree is built: what a listing gives, in order.
  std::vector<DirectoryEntry> listed;
  std::vector<const Node*> listed_nodes;
};

Node DirectoryNode() {
  Node node;
  node.directory = true;
  return node;
}

// The path's names; nothing when the entry has to be left out.
std::optional<std::vector<std::string>> PathNames(const VolumeEntry& entry) {
  std::string_view path = entry.path;
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view name = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const bool last = slash == std::string_view::npos;
    if (name == "..") return std::nullopt;
    if (name.empty() && !(last && !names.empty())) return std::nullopt;  // "A//B"; "A/" ends a directory
    if (!name.empty() && name != ".") names.push_back(entry.cp437_name ? Cp437ToUtf8(name) : std::string(name));
    if (last) break;
    start = slash + 1;
  }
  if (names.empty()) return std::nullopt;
  return names;
}

// Deeper than any DOS path goes (64 characters); past it an archive's path only
// implies directories, so that a hostile one cannot make the tree as deep as it likes.
constexpr size_t kDeepest = 32;

void Place(Node& root, VolumeEntry entry) {
  auto names = PathNames(entry);
  if (!names) return;
  bool directory = entry.directory || entry.path.back() == '/';
  if (names->size() > kDeepest) {
    names->resize(kDeepest);
    directory = true;
  }
  Node* parent = &root;
  for (size_t i = 0; i + 1 < names->size(); ++i) {
    Node& next = parent->children[(*names)[i]];
    if (!next.directory) next = DirectoryNode();  // a directory wins over a file
    parent = &next;
  }
  Node& node = parent->children[names->back()];
  if (directory) {
    if (!node.directory) node = DirectoryNode();
    node.timed = true;
    node.mtime = entry.mtime;
    return;
  }
  if (node.directory) return;
  node.mtime = entry.mtime;
  node.timed = true;
  node.source = std::move(entry);
}

// Gives implied directories the newest time below them, and lists each
// directory under the 8.3 names a folder of those names gets. The newest time in
// the tree is returned.
int64_t Finish(Node& node) {
  int64_t newest = node.timed ? node.mtime : INT64_MIN;
  std::vector<std::string> names;
  names.reserve(node.children.size());
  for (auto& [name, child] : node.children) {
    newest = std::max(newest, Finish(child));
    names.push_back(name);
  }
  if (!node.timed) node.mtime = newest == INT64_MIN ? 0 : newest;
  std::vector<std::optional<ShortName>> short_names = AssignShortNames(names);
  size_t k = 0;
  for (auto& [name, child] : node.children) {
    const std::optional<ShortName>& short_name = short_names[k++];
    if (!short_name) continue;
    const uint64_t size = child.source ? child.source->size : 0;
    node.listed.push_back(FolderEntry(*short_name, name, child.directory, false, size, child.mtime));
    node.listed_nodes.push_back(&child);
  }
  return newest;
}

struct Tree {
  Node root;
  std::optional<DirectoryEntry> label;
  EntryReader reader;
};

class EntryListing : public DirectoryListing {
 public:
  EntryListing(std::shared_ptr<const Tree> tree, const Node& directory, bool with_label)
      : tree_(std::move(tree)), directory_(directory), label_pending_(with_label && tree_->label) {}

  Step Next(DirectoryEntry& entry) override {
    if (label_pending_) {
      label_pending_ = false;
      entry = *tree_->label;
      last_ = SIZE_MAX;
      return Step::kEntry;
    }
    if (next_ >= directory_.listed.size()) return Step::kEnd;
    last_ = next_++;
    entry = directory_.listed[last_];
    return Step::kEntry;
  }

  std::unique_ptr<DirectoryListing> OpenLastDirectory() override {
    const Node* node = LastNode();
    if (!node || !node->directory) return nullptr;
    return std::make_unique<EntryListing>(tree_, *node, false);
  }

  std::unique_ptr<ReadableFile> OpenLastFile() override {
    const Node* node = LastNode();
    if (!node || node->directory || !node->source || !tree_->reader) return nullptr;
    return tree_->reader(*node->source);
  }

 private:
  const Node* LastNode() const { return last_ < directory_.listed_nodes.size() ? directory_.listed_nodes[last_] : nullptr; }

  std::shared_ptr<const Tree> tree_;
  const Node& directory_;
  bool label_pending_;
  size_t next_ = 0;
  size_t last_ = SIZE_MAX;
};

class EntryVolume : public Volume {
 public:
  explicit EntryVolume(std::shared_ptr<const Tree> tree) : tree_(std::move(tree)) {}

  std::unique_ptr<DirectoryListing> Root() override { return std::make_unique<EntryListing>(tree_, tree_->root, true); }
  std::optional<uint64_t> FreeBytes() override { return 0; }
  bool WriteVolumeLabel(const ShortName&, uint16_t, uint16_t) override { return false; }
  bool IsHostDirectory() const override { return true; }

 private:
  std::shared_ptr<const Tree> tree_;
};

}  // namespace

std::shared_ptr<Volume> OpenEntryVolume(std::vector<VolumeEntry> entries, std::string label, EntryReader reader) {
  auto tree = std::make_shared<Tree>();
  tree->root.directory = true;
  for (VolumeEntry& entry : entries) Place(tree->root, std::move(entry));
  const int64_t newest = Finish(tree->root);
  std::optional<std::time_t> label_time;
  if (!tree->root.children.empty()) label_time = static_cast<std::time_t>(newest);
  tree->label = FolderLabelEntry(label, label_time);
  tree->reader = std::move(reader);
  return std::make_shared<EntryVolume>(std::move(tree));
}

}  // namespace dorv::platform
