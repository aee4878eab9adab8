// Structured logger: level filter, the exact compact line, escaping that keeps
// raw bytes, the timestamp pattern and a refused write.
#include "velmoradb/core/logging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "velmoradb/core/errors.h"

namespace velmora {
namespace {

// A logger writing into memory; text() returns what was written so far.
class MemoryLog {
 public:
  MemoryLog() : file_(open_memstream(&buf_, &size_)) {}
  ~MemoryLog() {
    // Closing writes out the last data and may move the buffer, so buf_ is freed only after it;
    // the memory from open_memstream belongs to the caller.
    std::fclose(file_);
    std::free(buf_);
  }
  std::FILE* file() { return file_; }
  std::string text() {
    // buf_ and size_ are brought up to date only by a flush or close, and a later write may move
    // the buffer, hence the flush first and the returned copy.
    std::fflush(file_);
    return std::string(buf_, size_);
  }

 private:
  // buf_ and size_ are declared before file_ because members are initialized in this order: their
  // null and 0 must be set before open_memstream receives their addresses, or they would overwrite
  // what it stored.
  char* buf_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

// Whether `ts` reads yyyy-MM-ddTHH:mm:ss+HH:MM (or -HH:MM).
bool isTimestamp(const std::string& ts) {
  // In the shape, d stands for a digit, + for either sign and anything else for itself. Ranges are
  // not checked, so month 99 would pass.
  const std::string shape = "dddd-dd-ddTdd:dd:dd+dd:dd";
  if (ts.size() != shape.size()) return false;
  for (size_t i = 0; i < ts.size(); ++i) {
    const char want = shape[i];
    const char c = ts[i];
    if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(c))
                    : want == '+' ? (c != '+' && c != '-') : c != want)
      return false;
  }
  return true;
}

// The log text with every checked "ts" value replaced by TS.
std::string maskTimestamps(std::string text) {
  const std::string key = "{\"ts\":\"";
  for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 1)) {
    const size_t start = pos + key.size();
    const size_t end = text.find('"', start);
    if (end == std::string::npos || !isTimestamp(text.substr(start, end - start))) {
      ADD_FAILURE() << "bad timestamp in " << text;
      break;
    }
    text.replace(start, end - start, "TS");
  }
  return text;
}

TEST(Logger, WritesOneCompactLinePerCallInOrder) {
  MemoryLog mem;
  Logger logger{LogLevel::llInfo, mem.file()};
  log(logger, LogLevel::llDebug, "dropped", nullptr);
  log(logger, LogLevel::llInfo, "first", nullptr);
  // ordered_json keeps insertion order, so b stays before a in the line; the inner braces hold no
  // key-value pairs and become an array.
  log(logger, LogLevel::llWarn, "second", nlohmann::ordered_json{{"b", 1}, {"a", {true, 2.5, "x"}}});
  log(logger, LogLevel::llError, "third", "text");
  EXPECT_EQ(maskTimestamps(mem.text()),
            "{\"ts\":\"TS\",\"level\":\"llInfo\",\"msg\":\"first\",\"extra\":null}\n"
            "{\"ts\":\"TS\",\"level\":\"llWarn\",\"msg\":\"second\",\"extra\":{\"b\":1,\"a\":[true,2.5,\"x\"]}}\n"
            "{\"ts\":\"TS\",\"level\":\"llError\",\"msg\":\"third\",\"extra\":\"text\"}\n");
}

TEST(Logger, MinimumLevelFilters) {
  const LogLevel all[] = {LogLevel::llDebug, LogLevel::llInfo, LogLevel::llWarn, LogLevel::llError};
  for (LogLevel min : all) {
    MemoryLog mem;
    auto logger = newLogger(min, mem.file());
    for (LogLevel l : all) log(*logger, l, "m");
    const std::string text = mem.text();
    for (LogLevel l : all) {
      const bool written = text.find("\"level\":\"" + toString(l) + "\"") != std::string::npos;
      // The comparison relies on the levels being declared from least to most severe; a level
      // equal to the minimum is written.
      EXPECT_EQ(written, l >= min) << toString(l) << " at minimum " << toString(min);
    }
  }
}

TEST(Logger, EscapesControlsAndKeepsRawBytes) {
  MemoryLog mem;
  Logger logger{LogLevel::llDebug, mem.file()};
  // Invalid UTF-8 (a lone 0xff) in the message and in extra's key and value.
  log(logger, LogLevel::llInfo, "say \"hi\"\\\nnext\t\x01\xc3\xa9\xff",
      nlohmann::ordered_json{{"db\xff", "n\xfe\x7f"}});
  const std::string text = mem.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  // The raw literal shows the escapes as they appear in the log; the second literal has real
  // bytes, since these high bytes pass through unchanged.
  EXPECT_NE(text.find(R"("msg":"say \"hi\"\\\nnext\t\u0001)" "\xc3\xa9\xff\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"extra\":{\"db\xff\":\"n\xfe\x7f\"}}\n"), std::string::npos) << text;
}

TEST(Logger, InfoGoesToTheDefaultLoggerWithNullExtra) {
  MemoryLog mem;
  Logger& def = defaultLogger();
  EXPECT_EQ(def.minLevel, LogLevel::llInfo);
  EXPECT_EQ(def.output, stdout);
  def.output = mem.file();
  log(def, LogLevel::llDebug, "quiet");
  info("Creating database 'x' at /tmp/x");
  // Put back before mem goes out of scope, or the shared default logger would keep a closed
  // stream.
  def.output = stdout;
  EXPECT_EQ(maskTimestamps(mem.text()),
            "{\"ts\":\"TS\",\"level\":\"llInfo\",\"msg\":\"Creating database 'x' at /tmp/x\","
            "\"extra\":null}\n");
}

TEST(Logger, RefusedWriteRaises) {
  // A stream opened for reading refuses writes whatever the device, so the failure needs no full
  // disk.
  std::FILE* readOnly = std::fopen("/dev/null", "r");
  ASSERT_NE(readOnly, nullptr);
  Logger logger{LogLevel::llInfo, readOnly};
  try {
    log(logger, LogLevel::llInfo, "m");
    ADD_FAILURE() << "no error";
  } catch (const IOError& e) {
    EXPECT_STREQ(e.what(), "cannot write string to file");
  }
  log(logger, LogLevel::llDebug, "below the minimum: nothing written, no error");
  std::fclose(readOnly);
}

TEST(Logger, LocalTimestampCarriesTheOffset) {
  struct Case {
    const char* tz;
    const char* text;
  };
  // 123456 s is one day plus 37056 s, or 10:17:36 on 2 January. POSIX TZ signs run the other way:
  // IST-5:30 lies east, giving 15:47:36+05:30.
  const Case cases[] = {
      {"UTC0", "1970-01-02T10:17:36+00:00"},
      {"IST-5:30", "1970-01-02T15:47:36+05:30"},
      {"NST3:30", "1970-01-02T06:47:36-03:30"},
  };
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv.
  const std::string savedTz = saved ? saved : "";
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(localTimestamp(123456), c.text) << c.tz;
  }
  if (saved) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(Logger, LevelNames) {
  EXPECT_EQ(toString(LogLevel::llDebug), "llDebug");
  EXPECT_EQ(toString(LogLevel::llError), "llError");
  EXPECT_EQ(toString(static_cast<LogLevel>(4)), "");
}

}  // namespace
}  // namespace velmora
