// Events of the ".env" reader: kinds, keys, values and lines, and recovery
// after errors.
#include "orm/env_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::orm {
namespace {

using K = EnvEventKind;

// Collects the events up to the end event, which is left out, so an input without entries gives an
// empty vector. Errors are collected like other events and do not stop the loop, so it finishes
// only because the reader always moves on to the end.
std::vector<EnvEvent> readAll(std::string_view text) {
  EnvReader reader(text);
  std::vector<EnvEvent> out;
  for (EnvEvent ev = reader.next(); ev.kind != K::eeEnd; ev = reader.next()) out.push_back(ev);
  // Asking again after the end must give the end once more, not restart or fail.
  EXPECT_EQ(reader.next().kind, K::eeEnd) << "end repeats";
  return out;
}

struct Expected {
  K kind;
  // Holds the section name for a section and the name without its dashes for an option; errors
  // leave both key and value empty.
  std::string key;
  std::string value;
  int line;
};

struct Case {
  const char* name;
  std::string text;
  std::vector<Expected> events;
};

TEST(OrmEnvReaderTest, EventsOfSnippets) {
  const std::vector<Case> cases = {
      {"pairs and separators",
       "a=1\nb : x y \nc",
       {{K::eePair, "a", "1", 1}, {K::eePair, "b", "x y", 2}, {K::eePair, "c", "", 3}}},
      {"section and options",
       "[main]\n--verbose\n--level=3\n--mode: fast",
       {{K::eeSection, "main", "", 1},
        {K::eeOption, "verbose", "", 2},
        {K::eeOption, "level", "3", 3},
        {K::eeOption, "mode", "fast", 4}}},
      {"dash inside a symbol is no option", "a--b=-x", {{K::eePair, "a--b", "-x", 1}}},
      {"pair over a line end", "k =\n\n  v", {{K::eePair, "k", "v", 1}}},
      {"CR and CR LF count lines",
       "a=1\rb=2\r\nc=3",
       {{K::eePair, "a", "1", 1}, {K::eePair, "b", "2", 2}, {K::eePair, "c", "3", 3}}},
      // The value is missing, so the pair is an error; "]" is an error of its own.
      {"missing value then stray token",
       "k = ]\nz=1",
       {{K::eeError, "", "", 1}, {K::eeError, "", "", 1}, {K::eePair, "z", "1", 2}}},
      // An unclosed section does not swallow the next line's pair.
      {"unclosed section", "[sec\nz=1", {{K::eeError, "", "", 1}, {K::eePair, "z", "1", 2}}},
      {"section needs a symbol",
       "[=]",
       {{K::eeError, "", "", 1}, {K::eeError, "", "", 1}, {K::eeError, "", "", 1}}},
      {"invalid bytes",
       "! @ k",
       {{K::eeError, "", "", 1}, {K::eeError, "", "", 1}, {K::eePair, "k", "", 1}}},
      {"quoted section and key",
       "[\"a b\"]\n\"x:y\"=r\"\\d\"",
       {{K::eeSection, "a b", "", 1}, {K::eePair, "x:y", "\\d", 2}}},
      {"long string advances the line count",
       "a=\"\"\"\n1\n2\"\"\" b=3",
       {{K::eePair, "a", "1\n2", 1}, {K::eePair, "b", "3", 3}}},
      {"empty input", "", {}},
      {"only a byte-order mark", "\xEF\xBB\xBF", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EnvEvent> got = readAll(c.text);
    // Fatal, because the loop below indexes both vectors with the same i.
    ASSERT_EQ(got.size(), c.events.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].kind, c.events[i].kind);
      EXPECT_EQ(got[i].key, c.events[i].key);
      EXPECT_EQ(got[i].value, c.events[i].value);
      EXPECT_EQ(got[i].line, c.events[i].line);
    }
  }
}

}  // namespace
}  // namespace velmora::orm
