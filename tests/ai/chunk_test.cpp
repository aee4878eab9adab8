// Tests of the text chunker: each strategy on its boundary cases, and the
// refusal of sizes with which a fixed split could not make progress.
#include "velmoradb/ai/chunk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "velmoradb/core/errors.h"

namespace velmora::ai {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Pieces = std::vector<std::string>;

// n bytes cycling through 'a'..'z': no white space, no sentence mark.
std::string letters(size_t n) {
  std::string out;
  // Bytes differ by position within a run of 26, so a window that starts one byte off does not
  // equal the expected piece. Index 100, for example, holds 'w'.
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + i % 26));
  return out;
}

// Text of about n bytes: words of letters separated by spaces, no sentence mark.
std::string words(size_t n) {
  std::string out;
  while (out.size() < n) out += (out.size() % 7 == 6) ? ' ' : 'w';
  // A trailing space would be trimmed from the piece and break the comparison. In words(35) the
  // last byte, index 34, falls on a space and is replaced here. n must be positive, since back()
  // needs a byte.
  out.back() = 'w';
  return out;
}

const ChunkConfig kBuiltin{};  // 1024, 128, recursive, 64

TEST(ChunkTest, ShortOrBlankTextWithBuiltinSettings) {
  struct Case {
    std::string text;
    Pieces expected;
  } cases[] = {
      {"  ten bytes ", {"ten bytes"}},
      {std::string(64, 'x'), {std::string(64, 'x')}},
      {" \t\n\v\f\r  ", {}},
      {"", {}},
  };
  // The nine bytes of "ten bytes" are below the minimum of 64 yet come back trimmed, not dropped,
  // because they are the whole text. Text made of blanks gives no piece.
  for (const Case& c : cases) {
    EXPECT_EQ(chunk(c.text, kBuiltin), c.expected) << c.text;
  }
}

TEST(ChunkTest, RecursiveKeepsParagraphsAndDropsShortOnes) {
  // The three parts come to 494 bytes with their separators, which would fit one chunk of 1024,
  // but paragraphs are still kept apart. The third is 40 bytes, below the minimum of 64, and is
  // dropped.
  std::string first = words(300), second = words(150), third = "tiny " + words(35);
  Pieces pieces = chunk(first + "\n\n" + second + "\n\n" + third, kBuiltin);
  EXPECT_THAT(pieces, ElementsAre(first, second));
}

TEST(ChunkTest, RecursiveSplitsLongParagraphIntoSentencesAndWindows) {
  ChunkConfig config{100, 10, ChunkStrategy::csRecursive, 5};
  std::string sentence = "This sentence is short.";
  std::string longSentence = letters(150) + ".";
  // 23 + 1 + 151 + 1 + 23 = 199 bytes, over the size of 100, so the paragraph is cut into
  // sentences. The middle one is itself too long and is cut into windows: the first covers bytes 0
  // to 100, and the next starts at 100 - 10 = 90.
  std::string paragraph = sentence + " " + longSentence + " " + sentence;
  std::string other = "Another paragraph.";
  Pieces pieces = chunk(paragraph + "\n\n" + other, config);
  EXPECT_THAT(pieces, ElementsAre(sentence, longSentence.substr(0, 100), longSentence.substr(90),
                                  sentence, other));
}

TEST(ChunkTest, ParagraphOfOnlyShortSentencesYieldsNothing) {
  ChunkConfig config{100, 10, ChunkStrategy::csRecursive, 64};
  std::string shortSentences;
  // Twelve times 11 bytes make 132, over the size of 100, so the paragraph is split. Each sentence
  // has 10 bytes, below the minimum of 64, and is dropped.
  for (int i = 0; i < 12; ++i) shortSentences += "Short one. ";
  std::string kept = words(80);
  EXPECT_THAT(chunk(shortSentences + "\n\n" + kept, config), ElementsAre(kept));
  // The same holds when this is the whole text: there are sentences to split into, so no fixed
  // windows are tried after they are all dropped.
  EXPECT_THAT(chunk(shortSentences, config), IsEmpty());
}

TEST(ChunkTest, RecursiveFallsBackToSentencesThenWindows) {
  ChunkConfig config{100, 20, ChunkStrategy::csRecursive, 1};
  // One paragraph, two sentences: each sentence is a piece.
  EXPECT_THAT(chunk("First sentence here. Second one here", config),
              ElementsAre("First sentence here.", "Second one here"));
  // One paragraph, one sentence: fixed windows of the whole text.
  std::string text = letters(250);
  // Each window starts 100 - 20 = 80 bytes after the one before: 0, 80 and 160. The last reaches
  // the end with 90 bytes.
  EXPECT_THAT(chunk(text, config),
              ElementsAre(text.substr(0, 100), text.substr(80, 100), text.substr(160)));
}

TEST(ChunkTest, OtherStrategiesDropPiecesBelowMinimum) {
  std::string text = "A long enough first sentence. No.\n\nA second paragraph, long enough.";
  EXPECT_THAT(chunk(text, {100, 0, ChunkStrategy::csParagraph, 10}),
              ElementsAre("A long enough first sentence. No.", "A second paragraph, long enough."));
  // The mark after "No" is followed by a line feed, not a space, so it ends no sentence. The piece
  // runs on into the next paragraph and is long enough to stay.
  EXPECT_THAT(
      chunk(text, {100, 0, ChunkStrategy::csSentence, 10}),
      ElementsAre("A long enough first sentence.", "No.\n\nA second paragraph, long enough."));
  // The first window of 40 bytes reaches into the second paragraph, but the mark at byte 28 is
  // preferred to the later line feeds. The remaining 37 bytes fit one window.
  EXPECT_THAT(
      chunk(text, {40, 0, ChunkStrategy::csFixed, 10}),
      ElementsAre("A long enough first sentence.", "No.\n\nA second paragraph, long enough."));
}

TEST(ChunkTest, RefusesSizesThatCannotProgress) {
  struct Case {
    // Both conditions are needed: -5 is greater than its overlap of -10 but not positive, and 10
    // is positive but not greater than 10.
    int64_t size, overlap;
  } cases[] = {{0, 0}, {-5, -10}, {10, 10}, {10, 11}, {1, std::numeric_limits<int64_t>::max()}};
  for (const Case& c : cases) {
    for (ChunkStrategy strategy : {ChunkStrategy::csParagraph, ChunkStrategy::csRecursive}) {
      try {
        // The text is short enough to need no split, and csParagraph does not cut windows, so the
        // sizes are checked before either matters.
        chunk("some text", {c.size, c.overlap, strategy, 64});
        ADD_FAILURE() << "accepted size " << c.size << " overlap " << c.overlap;
      } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "chunk size must be positive and greater than overlap");
      }
    }
    EXPECT_THROW(splitFixed(letters(50), c.size, c.overlap), ValueError);
  }
}

TEST(SplitByParagraphsTest, CutsOnlyAtTwoLineFeeds) {
  // Lines of blanks and carriage returns between line feeds do not separate paragraphs. Longer
  // runs of line feeds make no empty pieces, and each piece is trimmed.
  struct Case {
    std::string text;
    Pieces expected;
  } cases[] = {
      {"one\n\ntwo", {"one", "two"}},
      {"one\n\n\n\n\ntwo", {"one", "two"}},
      {"one\n  \ntwo", {"one\n  \ntwo"}},
      {"one\r\n\r\ntwo", {"one\r\n\r\ntwo"}},
      {"\n\n  one  \n\n\n\n", {"one"}},
      {"one\ntwo", {"one\ntwo"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitByParagraphs(c.text), c.expected) << c.text;
}

TEST(SplitBySentencesTest, EndsOnlyAtMarkFollowedBySpace) {
  // A full stop inside a number has no space after it and does not end a sentence, but one in an
  // abbreviation does. In "Wait?!" the first mark is followed by another mark, so the cut comes
  // after the second.
  struct Case {
    std::string text;
    Pieces expected;
  } cases[] = {
      {"Hi!\nThere", {"Hi!\nThere"}},
      {"It costs 3.14 now. Yes", {"It costs 3.14 now.", "Yes"}},
      {"See e.g. this", {"See e.g.", "this"}},
      {"Why? Yes! Fine.", {"Why?", "Yes!", "Fine."}},
      {"Wait?! Really", {"Wait?!", "Really"}},
      {"One.  Two. ", {"One.", "Two."}},
      {". . x", {".", ".", "x"}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitBySentences(c.text), c.expected) << c.text;
}

// Expected pieces given as [from, to) byte ranges of the text.
struct Range {
  size_t from, to;
};

Pieces slices(const std::string& text, std::initializer_list<Range> ranges) {
  Pieces out;
  // The second number is an end, not a length, so it is turned into one for substr.
  for (Range r : ranges) out.push_back(text.substr(r.from, r.to - r.from));
  return out;
}

TEST(SplitFixedTest, WindowsBreaksAndOverlap) {
  std::string plain = letters(250);
  std::string period40 = letters(200);
  // Places a sentence end at 40 and a plain space at 95, both inside the first window of 100, so
  // the test shows which one wins.
  period40[40] = '.', period40[41] = ' ', period40[95] = ' ';
  std::string period20 = letters(200);
  period20[20] = '.', period20[21] = ' ';
  std::string space25 = letters(200), space26 = letters(200);
  space25[25] = ' ', space26[26] = ' ';
  std::string question = letters(200);
  question[30] = '?', question[31] = ' ', question[90] = '\n';
  std::string lines = letters(200);
  lines[50] = '\n', lines[51] = '\n', lines[80] = '\n';

  struct Case {
    const char* name;
    const std::string& text;
    // After a window cut at full size the next one starts at its end minus the overlap, so -20
    // moves from 100 to 120. With the smallest int64_t that start lies far past the text, and
    // computing it without care would overflow; one window is expected.
    int64_t overlap;
    Pieces expected;
  } cases[] = {
      {"no break", plain, 20, slices(plain, {{0, 100}, {80, 180}, {160, 250}})},
      {"negative overlap leaves gaps", plain, -20,
       slices(plain, {{0, 100}, {120, 220}, {240, 250}})},
      {"far negative overlap", plain, std::numeric_limits<int64_t>::min(),
       slices(plain, {{0, 100}})},
      {"period beats later space", period40, 10,
       slices(period40, {{0, 41}, {42, 95}, {96, 196}, {186, 200}})},
      {"period too early: full size", period20, 10,
       slices(period20, {{0, 100}, {90, 190}, {180, 200}})},
      {"break at size/4 is too early", space25, 0, slices(space25, {{0, 100}, {100, 200}})},
      {"break past size/4 cuts", space26, 0, slices(space26, {{0, 26}, {27, 127}, {127, 200}})},
      {"question mark beats later line feed", question, 0,
       slices(question, {{0, 31}, {32, 90}, {91, 191}, {191, 200}})},
      {"blank line keeps its first line feed", lines, 0,
       slices(lines, {{0, 50}, {52, 80}, {81, 181}, {181, 200}})},
  };
  // A break counts when it lies more than size / 4 = 25 bytes into the window, so a space at 25 is
  // ignored and one at 26 is used. A sentence end beats a later space or line feed, and a blank
  // line beats a later single line feed. After such a break the next window starts behind it
  // without overlap: "period40" ends its first piece at 41 and goes on at 42, while the full
  // window ending at 196 is followed by one from 186.
  for (const Case& c : cases) EXPECT_EQ(splitFixed(c.text, 100, c.overlap), c.expected) << c.name;
}

TEST(SplitFixedTest, ShortTextAndRawBytes) {
  // Eight bytes fit in a window of 10, so the text comes back as one trimmed piece.
  EXPECT_THAT(splitFixed("  fits  ", 10, 2), ElementsAre("fits"));
  EXPECT_THAT(splitFixed(" \n ", 10, 2), IsEmpty());
  // Windows count bytes, so a two-byte character may be cut in half.
  EXPECT_THAT(splitFixed("\xc3\xa9\xc3\xa9\xc3\xa9", 3, 0),
              ElementsAre("\xc3\xa9\xc3", "\xa9\xc3\xa9"));
}

TEST(ChunkStrategyTest, NamesAndOrdinals) {
  EXPECT_EQ(toString(ChunkStrategy::csParagraph), "csParagraph");
  EXPECT_EQ(toString(ChunkStrategy::csRecursive), "csRecursive");
  // Pins the number, so inserting or moving an enumerator before csFixed fails here.
  EXPECT_EQ(static_cast<int>(ChunkStrategy::csFixed), 2);
}

}  // namespace
}  // namespace velmora::ai
