/*
 * Turns a list of tables into the MANIFEST text and back. Writing renders the whole document in
 * memory and hands it to a durable file replacement. Reading first parses the text into plain
 * listings without touching any table file, then resolves each listing to a file and loads those
 * files in one batch. Only path, id and level are taken back from an element; its key range and
 * entry count are written but not parsed here.
 */
#include "velmoradb/storage/manifest.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>

#include "velmoradb/core/errors.h"
#include "velmoradb/storage/fileops.h"
#include "velmoradb/storage/json_bytes.h"

namespace velmora {

// The order of tables carries meaning: newLSMTree keeps the order it reads from a MANIFEST, and
// scans take the last table as the newest, so callers pass them oldest first.
std::string renderManifest(const std::vector<const SSTable*>& tables, int64_t sequence,
                           int64_t createdAt) {
  std::string out = "{\n";
  out += "  \"version\": 1,\n";
  out += "  \"sequence\": " + std::to_string(sequence) + ",\n";
  out += "  \"createdAt\": " + std::to_string(createdAt) + ",\n";
  if (tables.empty()) {
    out += "  \"sstables\": []\n}";
    return out;
  }
  out += "  \"sstables\": [\n";
  for (size_t i = 0; i < tables.size(); ++i) {
    const SSTable& t = *tables[i];
    out += "    {\n";
    out += "      \"id\": " + std::to_string(t.id) + ",\n";
    out += "      \"path\": ";
    appendJsonString(out, t.path);
    out += ",\n      \"level\": " + std::to_string(t.level) + ",\n";
    out += "      \"minKey\": ";
    appendJsonString(out, t.minKey);
    out += ",\n      \"maxKey\": ";
    appendJsonString(out, t.maxKey);
    out += ",\n      \"entryCount\": " + std::to_string(t.entryCount) + "\n";
    // JSON allows no trailing comma: of three tables, those at i = 0 and 1 get one and the last
    // does not.
    out += i + 1 < tables.size() ? "    },\n" : "    }\n";
  }
  out += "  ]\n}";
  return out;
}

void writeManifest(const std::string& dir, const std::vector<const SSTable*>& tables,
                   int64_t sequence) {
  std::string text = renderManifest(tables, sequence, int64_t(std::time(nullptr)));
  replaceFileDurably(joinPath(dir, "MANIFEST"), text, "MANIFEST");
}

std::pair<std::vector<ManifestListing>, int64_t> parseManifest(std::string_view text) {
  JsonValue root = parseJson(text);
  using K = JsonValue::Kind;
  const JsonValue* version = root.member("version");
  // Only the integer 1 passes. The error makes newLSMTree fall back to scanning the directory.
  if (root.kind != K::jkObject || !version || version->kind != K::jkInt || version->integer != 1) {
    throw ValueError("Unsupported MANIFEST version");
  }
  const JsonValue* seq = root.member("sequence");
  int64_t sequence = seq && seq->kind == K::jkInt ? seq->integer : 0;
  const JsonValue* list = root.member("sstables");
  if (!list || list->kind != K::jkArray) {
    throw ValueError("MANIFEST has no \"sstables\" array");
  }
  std::vector<ManifestListing> out;
  // A missing or mistyped field does not reject its element: without a string path hasPath stays
  // false, and id or level becomes 0.
  for (const JsonValue& item : list->items) {
    ManifestListing l;
    const JsonValue* path = item.member("path");
    if (path && path->kind == K::jkString) {
      l.hasPath = true;
      l.path = path->text;
    }
    const JsonValue* id = item.member("id");
    l.id = id && id->kind == K::jkInt ? id->integer : 0;
    const JsonValue* level = item.member("level");
    l.level = level && level->kind == K::jkInt ? level->integer : 0;
    out.push_back(std::move(l));
  }
  return {std::move(out), sequence};
}

std::pair<std::vector<SSTable>, int64_t> readManifest(const std::string& dir,
                                                      std::vector<int64_t>* listedIds) {
  std::string target = joinPath(dir, "MANIFEST");
  if (!isRegularFile(target)) return {{}, 0};
  std::ifstream in(target, std::ios::binary);
  if (!in) throw IOError("Cannot read MANIFEST: " + target + ": " + errnoText(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) throw IOError("Cannot read MANIFEST: " + target + ": " + errnoText(errno));
  std::string text = buf.str();
  if (text.empty()) return {{}, 0};
  auto [listings, sequence] = parseManifest(text);
  std::string sstDir = joinPath(dir, "sstables");
  std::vector<std::string> paths;
  std::vector<const ManifestListing*> listed;
  for (const auto& l : listings) {
    // Recorded before any skip below, so the count covers every element; newLSMTree compares it
    // with the number of loaded tables before it removes unlisted files.
    if (listedIds) listedIds->push_back(l.id);
    if (!l.hasPath) continue;
    // Tables are always opened from this database's own folder, so a copied or
    // moved directory never reads another location's files.
    std::string name = l.path.substr(l.path.find_last_of('/') + 1);
    // A path without a slash is its own name, because npos + 1 wraps to 0; one ending in a slash
    // leaves an empty name.
    if (name.empty() || name == "." || name == "..") continue;
    std::string path = joinPath(sstDir, name);
    if (!isRegularFile(path)) continue;
    // Both vectors grow together, so index i below names the same table in paths, listed and
    // loads. The pointers lead into listings, which must not change meanwhile.
    paths.push_back(path);
    listed.push_back(&l);
  }
  std::vector<SSTableLoad> loads = loadSSTables(paths);
  std::vector<SSTable> tables;
  for (size_t i = 0; i < loads.size(); ++i) {
    // A file the system refused to map is not damaged: skipping it would let
    // the next MANIFEST forget it, so the open fails instead.
    if (loads[i].unavailable) throw SSTableUnavailable(loads[i].error);
    if (!loads[i].table) {
      storageNote("[WARN] MANIFEST references corrupt SSTable: " + paths[i] + " \u2014 " +
                  loads[i].error);
      continue;
    }
    SSTable t = std::move(*loads[i].table);
    // Id and level come from the listing; newLSMTree later checks the id against the file name.
    t.id = listed[i]->id;
    t.level = listed[i]->level;
    tables.push_back(std::move(t));
  }
  return {std::move(tables), sequence};
}

}  // namespace velmora
