// Text chunker: cuts a long text into trimmed pieces of roughly a target size
// (paragraphs, sentences, fixed windows, or all three recursively). Sizes and
// positions are byte counts; the functions are pure and keep no state.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ai {

// How chunk cuts a text; the ordinals are part of the interface.
enum class ChunkStrategy : uint8_t {
  csParagraph = 0,
  csSentence = 1,
  csFixed = 2,
  csRecursive = 3,
};

std::string_view toString(ChunkStrategy strategy);
std::ostream& operator<<(std::ostream& os, ChunkStrategy strategy);

// Settings of one chunk call. The defaults are those of the chunk built-in.
struct ChunkConfig {
  int64_t chunkSize = 1024;  // window size, and the size above which recursive splits further
  int64_t overlap = 128;     // bytes a full-size window shares with the next one
  ChunkStrategy strategy = ChunkStrategy::csRecursive;
  int64_t minChunkSize = 64;  // shorter pieces are dropped; a text this short is one piece
};

// The pieces of text in text order. Raises ValueError when chunkSize < 1 or
// overlap >= chunkSize, since no fixed split can make progress then.
std::vector<std::string> chunk(std::string_view text, const ChunkConfig& config);

// Pieces between occurrences of "\n\n", trimmed, empty ones left out.
std::vector<std::string> splitByParagraphs(std::string_view text);

// Sentences ending in ".", "?" or "!" followed by a space; trimmed, non-empty.
std::vector<std::string> splitBySentences(std::string_view text);

// Windows of at most size bytes that prefer to end at a natural break; a window
// cut at full size shares overlap bytes with the next one (a negative overlap
// leaves a gap). Raises ValueError when size < 1 or overlap >= size.
std::vector<std::string> splitFixed(std::string_view text, int64_t size, int64_t overlap);

// The text without the bytes space, \t, \n, \v, \f and \r at either end.
std::string_view trimSpace(std::string_view text);

}  // namespace velmora::ai
