// Structured logger: one compact JSON object per line ("ts", "level", "msg",
// "extra"), flushed at once. The process has one default logger on stdout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

enum class LogLevel : uint8_t { llDebug, llInfo, llWarn, llError };

// The member name ("llDebug" .. "llError"); the empty text outside 0..3.
std::string toString(LogLevel l);
std::ostream& operator<<(std::ostream& os, LogLevel l);

// Lines below `minLevel` are dropped. The logger does not own `output` and
// never closes it. It takes no lock: each line is one write and one flush on
// the stream, so concurrent callers rely on the stream's own locking.
struct Logger {
  LogLevel minLevel = LogLevel::llInfo;
  std::FILE* output = stdout;
};

std::shared_ptr<Logger> newLogger(LogLevel minLevel, std::FILE* output);

// The process-wide logger: llInfo on standard output.
Logger& defaultLogger();

// Writes {"ts":...,"level":...,"msg":...,"extra":...} and a line feed, then
// flushes. Raises IOError "cannot write string to file" when the stream
// refuses the write.
void log(Logger& logger, LogLevel level, std::string_view msg,
         const nlohmann::ordered_json& extra = nullptr);

// log on the default logger at llInfo with a null extra value.
void info(std::string_view msg);

// Appends `s` as a JSON string: quotation mark, backslash and control bytes
// escaped, every other byte (0x80 and above included, valid UTF-8 or not)
// copied unchanged.
void appendLogJsonString(std::string& out, std::string_view s);

// The local time of `t` as yyyy-MM-ddTHH:mm:ss+HH:MM (whole seconds).
std::string localTimestamp(std::time_t t);

}  // namespace velmora
