// The MANIFEST: the JSON document in a database directory that lists its
// SSTables with their ids and levels, rewritten after every flush.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "velmoradb/storage/sstable.h"

namespace velmora {

// The document text for the given tables (in list order), sequence and time.
std::string renderManifest(const std::vector<const SSTable*>& tables, int64_t sequence,
                           int64_t createdAt);

// Writes "MANIFEST" in dir through "MANIFEST.tmp": written, forced to disk,
// renamed over the old file, then the directory forced. Raises IOError
// ("Cannot write MANIFEST: <tmp path>: <reason>", or the failing step's error); the
// temporary file is removed on failure.
void writeManifest(const std::string& dir, const std::vector<const SSTable*>& tables,
                   int64_t sequence);

// One table the document lists.
struct ManifestListing {
  bool hasPath = false;
  std::string path;
  int64_t id = 0;
  int64_t level = 0;
};

// Parses a document; raises ValueError for malformed JSON, "Unsupported
// MANIFEST version", or a missing or non-array "sstables".
std::pair<std::vector<ManifestListing>, int64_t> parseManifest(std::string_view text);

// Loads the tables the MANIFEST of dir lists, in document order, with the
// stored sequence; (none, 0) without a MANIFEST or for an empty one. A listed
// table is opened from dir's own "sstables" folder by its file name; a missing
// one is skipped silently, a corrupt one with a "[WARN] " line; one that the
// system refuses to map raises SSTableUnavailable. listedIds, when
// given, receives the id of every element (loaded or not).
std::pair<std::vector<SSTable>, int64_t> readManifest(const std::string& dir,
                                                      std::vector<int64_t>* listedIds = nullptr);

}  // namespace velmora
