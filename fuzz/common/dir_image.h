// A store directory packed into one fuzz input: the bytes of a fixed list of
// files, separated by kDirImageSeparator; an empty part leaves its file out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::fuzz {

inline constexpr std::string_view kDirImageSeparator = "\n--file--\n";

// Paths relative to the store directory, in the order of the parts.
const std::vector<std::string>& dirImageFiles();

// Writes the parts of the image into the (empty) directory.
void unpackDirImage(std::string_view image, const std::string& dir);

// The image of the files of dir (the inverse of unpackDirImage).
std::string packDirImage(const std::string& dir);

}  // namespace velmora::fuzz
