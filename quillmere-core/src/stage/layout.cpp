// Where each entry of a pack lives in its staging folder: the names unpacking would give them in
// an empty folder, with names that differ only in ASCII letter case treated as the same name.

#include <algorithm>
#include <memory>
#include <numeric>

#include "paths.hpp"
#include "quillmere/filename.hpp"
#include "quillmere/pathsafe.hpp"
#include "quillmere/stage.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace {

struct Node {
  bool folder = false;
  std::string name;                                                 // as it is spelled on disk
  std::unordered_map<std::string, std::unique_ptr<Node>> children;  // by ascii_lower(name)

  Node* find(const std::string& name) const {
    auto it = children.find(ascii_lower(name));
    return it == children.end() ? nullptr : it->second.get();
  }
  Node* add(std::string name, bool is_folder) {
    auto node = std::make_unique<Node>();
    node->folder = is_folder;
    node->name = std::move(name);
    Node* raw = node.get();
    children.emplace(ascii_lower(raw->name), std::move(node));
    return raw;
  }
};

struct Placement {
  Node* node = nullptr;
  bool case_clash = false;  // joined a folder spelled otherwise, or numbered for one
};

// The folder `want` inside `dir`: the folder of that name (in any letter case), or a new one;
// a file in the way makes it take the first free numbered name.
Placement place_folder(Node& dir, const std::string& want) {
  std::string name = want;
  bool case_clash = false;
  for (unsigned n = 2;; ++n) {
    Node* there = dir.find(name);
    if (!there) return {dir.add(name, true), case_clash};
    if (n == 2) case_clash = there->name != name;
    if (there->folder) return {there, case_clash};
    name = numbered_name(want, n, true);
  }
}

// A file `want` inside `dir` under the first free name; whether the first clash was only one of
// letter case.
std::pair<Node*, bool> place_file(Node& dir, const std::string& want) {
  std::string name = want;
  bool case_clash = false;
  for (unsigned n = 2;; ++n) {
    Node* there = dir.find(name);
    if (!there) return {dir.add(name, false), case_clash};
    if (n == 2) case_clash = there->name != name;
    name = numbered_name(want, n, false);
  }
}

}  // namespace

StageLayout plan_stage(const Manifest& manifest) {
  const auto& entries = manifest.entries;
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].offset < entries[b].offset;
  });

  StageLayout layout;
  layout.entries.reserve(entries.size());
  Node root;
  root.folder = true;
  for (const std::size_t i : order) {
    const PackEntry& e = entries[i];
    std::string clean = sanitize_relative_path(e.path).value_or(e.path);
    const auto parts = stage_paths::split(clean);
    Node* dir = &root;
    std::string staged;
    bool case_clash = false;
    // A name changed for letter case keeps its new name wherever it goes; one changed because
    // it was taken counts free names from the one it wanted, as the move into place does.
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      const Placement p = place_folder(*dir, parts[k]);
      case_clash = case_clash || p.case_clash;
      staged = stage_paths::join(staged, p.node->name);
      if (!p.case_clash && p.node->name != parts[k]) layout.wanted.emplace(staged, parts[k]);
      dir = p.node;
    }
    const auto [file, case_named] = place_file(*dir, parts.back());
    staged = stage_paths::join(staged, file->name);
    if (!case_named && file->name != parts.back()) layout.wanted.emplace(staged, parts.back());
    layout.entries.push_back(StagedEntry{i, std::move(clean), std::move(staged), e.offset, e.size,
                                         case_clash || case_named});
  }
  return layout;
}

}  // namespace quillmere
