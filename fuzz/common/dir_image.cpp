/*
 * Maps between one byte string and a set of files by position: part i belongs to entry i of a
 * fixed list, both when packing and when unpacking. Reordering the list or inserting an entry
 * would send the parts of existing images to other files.
 */
#include "dir_image.h"

#include <filesystem>

#include "fuzz_support.h"
#include "velmoradb/storage/wal.h"

namespace velmora::fuzz {

namespace fs = std::filesystem;

const std::vector<std::string>& dirImageFiles() {
  static const std::vector<std::string> files = {
      "MANIFEST",       "wal/wal.log", "sstables/1.sst", "sstables/2.sst", "wal/wal_archive/" + walArchiveName(1),
      "wal/wal.log.new", "sstables/3.sst.tmp"};
  return files;
}

void unpackDirImage(std::string_view image, const std::string& dir) {
  const std::vector<std::string>& files = dirImageFiles();
  // The limit keeps i within the list: any separators beyond it stay in the last part.
  std::vector<std::string_view> parts = splitInput(image, kDirImageSeparator, files.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    fs::path p = fs::path(dir) / files[i];
    fs::create_directories(p.parent_path());
    writeFileBytes(p.string(), parts[i]);
  }
}

std::string packDirImage(const std::string& dir) {
  std::string image;
  const std::vector<std::string>& files = dirImageFiles();
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) image += kDirImageSeparator;
    fs::path p = fs::path(dir) / files[i];
    if (fs::exists(p)) image += readFileBytes(p.string());
  }
  return image;
}

}  // namespace velmora::fuzz
