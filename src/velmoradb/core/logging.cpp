// JSON-line logger. The line is rendered by hand so that texts that are not
// valid UTF-8 (a database name, say) are written as they are instead of
// making a general JSON writer throw.
#include "velmoradb/core/logging.h"

#include <ctime>

#include "velmoradb/core/errors.h"
#include "velmoradb/storage/json_bytes.h"

namespace velmora {
namespace {

void appendJson(std::string& out, const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      appendLogJsonString(out, v.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        appendJson(out, e);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        appendLogJsonString(out, key);
        out += ':';
        appendJson(out, member);
      }
      out += '}';
      break;
    }
    default:  // null, booleans, numbers, binary: no text inside
      out += v.dump();
  }
}

void appendTwo(std::string& out, long n) {
  out += static_cast<char>('0' + n / 10 % 10);
  out += static_cast<char>('0' + n % 10);
}

}  // namespace

std::string toString(LogLevel l) {
  switch (l) {
    case LogLevel::llDebug: return "llDebug";
    case LogLevel::llInfo: return "llInfo";
    case LogLevel::llWarn: return "llWarn";
    case LogLevel::llError: return "llError";
  }
  return "";
}

std::ostream& operator<<(std::ostream& os, LogLevel l) { return os << toString(l); }

std::shared_ptr<Logger> newLogger(LogLevel minLevel, std::FILE* output) {
  return std::make_shared<Logger>(Logger{minLevel, output});
}

Logger& defaultLogger() {
  static Logger logger;
  return logger;
}

// The store's MANIFEST writer escapes strings exactly as a log line needs:
// quotes, backslash and control bytes, every other byte copied.
void appendLogJsonString(std::string& out, std::string_view s) { appendJsonString(out, s); }

std::string localTimestamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  const long offset = tm.tm_gmtoff;
  out += offset < 0 ? '-' : '+';
  const long abs = offset < 0 ? -offset : offset;
  appendTwo(out, abs / 3600);
  out += ':';
  appendTwo(out, abs % 3600 / 60);
  return out;
}

void log(Logger& logger, LogLevel level, std::string_view msg, const nlohmann::ordered_json& extra) {
  if (static_cast<uint8_t>(level) < static_cast<uint8_t>(logger.minLevel)) return;
  std::string line = "{\"ts\":";
  appendLogJsonString(line, localTimestamp(std::time(nullptr)));
  line += ",\"level\":";
  appendLogJsonString(line, toString(level));
  line += ",\"msg\":";
  appendLogJsonString(line, msg);
  line += ",\"extra\":";
  appendJson(line, extra);
  line += "}\n";
  // One write for the line and its line feed keeps lines of concurrent
  // callers apart.
  if (std::fwrite(line.data(), 1, line.size(), logger.output) != line.size())
    throw IOError("cannot write string to file");
  std::fflush(logger.output);
}

void info(std::string_view msg) { log(defaultLogger(), LogLevel::llInfo, msg, nullptr); }

}  // namespace velmora
