// Text chunker: paragraph, sentence, fixed-window and recursive strategies.
#include "velmoradb/ai/chunk.h"

#include <algorithm>

#include "velmoradb/core/errors.h"

namespace velmora::ai {

namespace {

// Cuts text into trimmed, non-empty pieces. chunk checks the sizes, runs the splitter of the
// chosen strategy and then drops pieces below the minimum size. The recursive strategy tries
// paragraphs, then sentences, then fixed windows, going finer where the text does not divide or a
// piece exceeds chunkSize. The splitters pass their pieces through keepTrimmed, so a blank stretch
// yields nothing.
constexpr std::string_view kSpaceBytes = " \t\n\v\f\r";

void keepTrimmed(std::vector<std::string>& out, std::string_view piece) {
  std::string_view trimmed = trimSpace(piece);
  if (!trimmed.empty()) out.emplace_back(trimmed);
}

void checkSizes(int64_t size, int64_t overlap) {
  if (size < 1 || overlap >= size) {
    throw ValueError("chunk size must be positive and greater than overlap");
  }
}

// The break patterns of a fixed window, most preferred first. The first one that
// occurs at all decides, even if a later one sits nearer the window's end.
constexpr std::string_view kBreaks[] = {". ", "? ", "! ", "\n\n", "\n", " "};

// Sentences of text, each at most size bytes or else cut into fixed windows.
void addSentences(std::vector<std::string>& out, const std::vector<std::string>& sentences,
                  const ChunkConfig& config) {
  for (const std::string& sentence : sentences) {
    if (static_cast<int64_t>(sentence.size()) <= config.chunkSize) {
      out.push_back(sentence);
    } else {
      for (std::string& window : splitFixed(sentence, config.chunkSize, config.overlap)) {
        out.push_back(std::move(window));
      }
    }
  }
}

std::vector<std::string> splitRecursive(std::string_view text, const ChunkConfig& config) {
  std::vector<std::string> pieces;
  std::vector<std::string> paragraphs = splitByParagraphs(text);
  // With two or more paragraphs the split stands even if the whole text would fit in chunkSize;
  // short neighbours are not merged. Otherwise the whole text is tried by sentences.
  if (paragraphs.size() >= 2) {
    for (const std::string& paragraph : paragraphs) {
      if (static_cast<int64_t>(paragraph.size()) <= config.chunkSize) {
        pieces.push_back(paragraph);
      } else {
        addSentences(pieces, splitBySentences(paragraph), config);
      }
    }
    return pieces;
  }
  std::vector<std::string> sentences = splitBySentences(text);
  if (sentences.size() >= 2) {
    addSentences(pieces, sentences, config);
    return pieces;
  }
  return splitFixed(text, config.chunkSize, config.overlap);
}

}  // namespace

std::string_view toString(ChunkStrategy strategy) {
  switch (strategy) {
    case ChunkStrategy::csParagraph:
      return "csParagraph";
    case ChunkStrategy::csSentence:
      return "csSentence";
    case ChunkStrategy::csFixed:
      return "csFixed";
    case ChunkStrategy::csRecursive:
      return "csRecursive";
  }
  return "ChunkStrategy(?)";
}

std::ostream& operator<<(std::ostream& os, ChunkStrategy strategy) {
  return os << toString(strategy);
}

std::string_view trimSpace(std::string_view text) {
  size_t first = text.find_first_not_of(kSpaceBytes);
  // Blank input must leave here: first would be npos and substr would throw std::out_of_range.
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kSpaceBytes);
  return text.substr(first, last - first + 1);
}

std::vector<std::string> splitByParagraphs(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find("\n\n", start);
    if (at == std::string_view::npos) {
      keepTrimmed(out, text.substr(start));
      return out;
    }
    keepTrimmed(out, text.substr(start, at - start));
    // Steps over both newlines. With four in a row the next search matches at once, and
    // keepTrimmed discards the empty piece.
    start = at + 2;
  }
}

std::vector<std::string> splitBySentences(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only a space after the mark ends a sentence: "3.14" stays whole, and in "Wait... what" only
    // the third dot splits.
    if ((c == '.' || c == '?' || c == '!') && i + 1 < text.size() && text[i + 1] == ' ') {
      keepTrimmed(out, text.substr(start, i + 1 - start));
      ++i;  // the space after the mark belongs to neither sentence
      start = i + 1;
    }
  }
  if (start < text.size()) keepTrimmed(out, text.substr(start));
  return out;
}

std::vector<std::string> splitFixed(std::string_view text, int64_t size, int64_t overlap) {
  checkSizes(size, overlap);
  std::vector<std::string> out;
  const uint64_t usize = static_cast<uint64_t>(size);
  if (text.size() <= usize) {
    keepTrimmed(out, text);
    return out;
  }
  // overlap < size, so size - overlap lies in [1, 2^64) and is exact in unsigned
  // arithmetic even for a very negative overlap.
  const uint64_t fullStep = usize - static_cast<uint64_t>(overlap);
  const size_t len = text.size();
  size_t start = 0;
  while (start < len) {
    size_t end = start + static_cast<size_t>(std::min<uint64_t>(usize, len - start));
    std::string_view window = text.substr(start, end - start);
    // The last window takes the whole rest without seeking a break and ends the loop, so its
    // overlap is not emitted again as a piece.
    if (end == len) {
      start = len;
    } else {
      size_t at = std::string_view::npos;
      for (std::string_view pattern : kBreaks) {
        at = window.rfind(pattern);
        if (at != std::string_view::npos) break;
      }
      // A break in the first quarter is refused, and the window keeps its full size with no
      // further pattern tried. With size 100, ". " at 20 is refused; at 60 the window takes 61
      // bytes and the next one starts right behind them, sharing no overlap.
      if (at != std::string_view::npos && static_cast<int64_t>(at) > size / 4) {
        window = window.substr(0, at + 1);
        start += at + 1;
      } else {
        // Size 1024 with overlap 128 steps 896 bytes. Only a negative overlap can step past the
        // rest; comparing before adding keeps start from overflowing.
        start = fullStep >= len - start ? len : start + static_cast<size_t>(fullStep);
      }
    }
    keepTrimmed(out, window);
  }
  return out;
}

std::vector<std::string> chunk(std::string_view text, const ChunkConfig& config) {
  // Checked before the short-text return and for every strategy, so bad sizes raise even when no
  // window would be cut.
  checkSizes(config.chunkSize, config.overlap);
  std::vector<std::string> pieces;
  // Returns before the filter at the end, which would drop a text shorter than minChunkSize.
  if (static_cast<int64_t>(text.size()) <= config.minChunkSize) {
    keepTrimmed(pieces, text);
    return pieces;
  }
  switch (config.strategy) {
    case ChunkStrategy::csParagraph:
      pieces = splitByParagraphs(text);
      break;
    case ChunkStrategy::csSentence:
      pieces = splitBySentences(text);
      break;
    case ChunkStrategy::csFixed:
      pieces = splitFixed(text, config.chunkSize, config.overlap);
      break;
    case ChunkStrategy::csRecursive:
      pieces = splitRecursive(text, config);
      break;
  }
  // Sizes count after trimming: with a minimum of 64, a 63-byte piece goes and a 64-byte one
  // stays. A long text made of short paragraphs can therefore give no pieces.
  std::erase_if(pieces, [&](const std::string& piece) {
    return static_cast<int64_t>(piece.size()) < config.minChunkSize;
  });
  return pieces;
}

}  // namespace velmora::ai
