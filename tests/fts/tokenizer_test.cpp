// Tokenizer: term boundaries, byte-length window, case folding, stop words,
// lenient UTF-8 decoding and the suffix stemmer.
#include "velmoradb/fts/tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::fts {
namespace {

using ::testing::ElementsAreArray;
using Terms = std::vector<std::string>;

struct TokenCase {
  const char* name;
  std::string text;
  Terms terms;
};

TEST(TokenizerTest, DefaultConfiguration) {
  const std::vector<TokenCase> cases = {
      {"punctuation splits", "Hello, World!", {"hello", "world"}},
      {"empty", "", {}},
      {"spaces and digits", "  12 345  6 ", {}},
      {"digits split terms", "abc123def", {"abc", "def"}},
      {"year", "2024", {}},
      {"dash and underscore join", "e-mail snake_case_name", {"e-mail", "snake_case_name"}},
      {"lone dashes are a term", "a -- b", {"--"}},
      {"one Latin letter too short", "x y zz", {"zz"}},
      {"Cyrillic stop word dropped, other letter kept", "и ж", {"ж"}},
      {"Cyrillic folded", "ЖЕЛЯЗО Път", {"желязо", "път"}},
      {"stop words after folding", "The cat IS on the Mat", {"cat", "mat"}},
      {"Bulgarian stop words", "котка или куче", {"котка", "куче"}},
      {"combining accent ends term", "cafe\xCC\x81s", {"cafe"}},
      {"repeats kept in order", "go dog go dog", {"go", "dog", "go", "dog"}},
      {"accented letters are letters", "Élan naïve", {"élan", "naïve"}},
      {"symbols split", "foo+bar=baz@qux", {"foo", "bar", "baz", "qux"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(tokenize(c.text), ElementsAreArray(c.terms)) << c.name;
  }
}

TEST(TokenizerTest, LengthWindowIsInBytesAndDropsWhole) {
  const std::string len64(64, 'q');
  const std::string len65(65, 'q');
  EXPECT_THAT(tokenize(len64 + " " + len65 + " ok"), ElementsAreArray(Terms{len64, "ok"}));

  TokenizerConfig cfg = defaultTokenizerConfig();
  cfg.minLen = 3;
  cfg.maxLen = 4;
  // "жж" is 4 bytes, "жжж" 6 bytes; "ab" too short, "abcde" too long.
  EXPECT_THAT(tokenize("ab abc abcd abcde жж жжж", cfg),
              ElementsAreArray(Terms{"abc", "abcd", "жж"}));
}

TEST(TokenizerTest, ConfigurationSwitches) {
  TokenizerConfig keepCase = defaultTokenizerConfig();
  keepCase.lowercase = false;
  // Stop words are matched case-sensitively after (no) folding.
  EXPECT_THAT(tokenize("The the Cat", keepCase), ElementsAreArray(Terms{"The", "Cat"}));

  TokenizerConfig keepStops = defaultTokenizerConfig();
  keepStops.removeStopWords = false;
  EXPECT_THAT(tokenize("the cat is here", keepStops),
              ElementsAreArray(Terms{"the", "cat", "is", "here"}));

  TokenizerConfig stemming = defaultTokenizerConfig();
  stemming.stem = true;
  // "during" stems to "dur" and is then no stop word; "is" stays a stop word.
  EXPECT_THAT(tokenize("During running, cats IS flies", stemming),
              ElementsAreArray(Terms{"dur", "runn", "cat", "fly"}));
}

TEST(TokenizerTest, LenientUtf8Decoding) {
  const std::vector<TokenCase> cases = {
      // A lead byte at the very end decodes to U+FFFD, which ends the term.
      {"truncated lead at end", std::string("abc\xD0"), {"abc"}},
      {"truncated three-byte lead", std::string("abc\xE2\x82"), {"abc"}},
      // A stray continuation byte stands for itself: 0xAA is U+00AA, a letter.
      {"stray byte is its own code point", std::string("ab\xAA" "cd"), {"ab\xC2\xAA" "cd"}},
      // 0xFF is U+00FF (y with diaeresis), a letter, folded unchanged.
      {"0xFF byte", std::string("zz\xFF"), {"zz\xC3\xBF"}},
      // Following bytes are not checked: C3 41 assembles to U+00C1, a letter.
      {"unchecked continuation", std::string("ok\xC3\x41"), {"ok\xC3\xA1"}},
      // A five-byte sequence lies beyond Unicode and is not a letter.
      {"five-byte sequence splits", std::string("ab\xF8\x88\x80\x80\x80" "cd"), {"ab", "cd"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(tokenize(c.text), ElementsAreArray(c.terms)) << c.name;
  }
}

TEST(TokenizerTest, StopWordTable) {
  EXPECT_EQ(stopWords.size(), 82u);
  EXPECT_EQ(stopWords.front(), "a");
  EXPECT_EQ(stopWords[62], "now");
  EXPECT_EQ(stopWords[63], "и");
  EXPECT_EQ(stopWords.back(), "до");
  for (std::string_view w : stopWords) {
    EXPECT_TRUE(isStopWord(w)) << w;
    TokenizerConfig cfg = defaultTokenizerConfig();
    cfg.minLen = 1;
    EXPECT_TRUE(tokenize(w, cfg).empty()) << w;
  }
  EXPECT_FALSE(isStopWord("The"));
  EXPECT_FALSE(isStopWord("cat"));
}

TEST(TokenizerTest, SimpleStemRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"run", "run"},           {"ring", "r"},          {"running", "runn"},
      {"during", "dur"},        {"nation", "na"},       {"happiness", "happi"},
      {"payment", "pay"},       {"readable", "read"},   {"visible", "vis"},
      {"flies", "fly"},         {"ties", "ty"},         {"boxes", "box"},
      {"goes", "goe"},          {"jumped", "jump"},     {"bed", "bed"},
      {"used", "used"},          {"quickly", "quick"},   {"only", "only"},
      {"cats", "cat"},          {"class", "class"},     {"yes", "yes"},
      {"Cats", "Cat"},          {"RUNNING", "RUNNING"}, {"", ""},
  };
  for (const auto& [word, stem] : cases) {
    EXPECT_EQ(simpleStem(word), stem) << word;
  }
}

}  // namespace
}  // namespace velmora::fts
