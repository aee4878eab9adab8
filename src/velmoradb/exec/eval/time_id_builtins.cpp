/*
 * Answers the time and id built-ins from the system clock, the C library's local time zone and a
 * random generator. Date-time texts are checked field by field before any conversion, so the
 * conversions work only on existing dates. UUIDs share one generator and ids share the last
 * millisecond and sequence, each behind its own mutex, so concurrent callers take turns.
 */
#include "velmoradb/exec/eval/time_id_builtins.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include "velmoradb/core/errors.h"

namespace velmora {

namespace {

struct DateTimeFields {
  int year, month, day, hour, minute, second;
};

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table; readDateTime tests the month before calling.
int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads "yyyy-MM-dd HH:mm:ss" in full, naming an existing calendar date and
// time of day.
bool readDateTime(const std::string& t, DateTimeFields& f) {
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return false;
  auto num = [&](size_t pos, size_t len, int& out) {
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  if (!num(0, 4, f.year) || !num(5, 2, f.month) || !num(8, 2, f.day) || !num(11, 2, f.hour) ||
      !num(14, 2, f.minute) || !num(17, 2, f.second)) {
    return false;
  }
  // Tested once all fields are digits but before month and day, so "0000-99-01 00:00:00" raises
  // while "2023-02-29 00:00:00" just returns false.
  if (f.year < 1) throw ValueError("Date-time year out of range 0001-9999: " + t);
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month)) return false;
  return f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

std::mt19937_64& uuidGenerator() {
  static std::mt19937_64 gen = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return gen;
}

// Guards drawing from the generator: its static set-up is thread-safe, but each draw changes its
// state.
std::mutex& uuidLock() {
  static std::mutex m;
  return m;
}

int64_t wallMillis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // Keeps the low 41 bits, so that the 22-bit shift in newSnowflakeId leaves the sign bit clear.
  return static_cast<int64_t>(ms.count()) & 0x1FFFFFFFFFFLL;
}

}  // namespace

std::string localDateTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

std::string strftimeText(const std::string& format, const std::string& text) {
  const bool seconds = format == "%s";
  const bool iso = format == "%Y-%m-%dT%H:%M:%SZ";
  if (!seconds && !iso) return std::string();
  DateTimeFields f{};
  if (!readDateTime(text, f)) return seconds ? "0" : "";
  if (iso) return text.substr(0, 10) + "T" + text.substr(11) + "Z";
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;
  return std::to_string(static_cast<int64_t>(std::mktime(&tm)));
}

std::string newUuidText() {
  static const char kHex[] = "0123456789abcdef";
  static const char kVariant[] = "89ab";
  // Starts as all dashes, so the loop only has to skip positions 8, 13, 18 and 23.
  std::string out(36, '-');
  std::lock_guard<std::mutex> guard(uuidLock());
  auto& gen = uuidGenerator();
  std::uniform_int_distribution<int> hex(0, 15);
  std::uniform_int_distribution<int> variant(0, 3);
  for (size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (i == 14) {
      out[i] = '4';
    } else if (i == 19) {
      out[i] = kVariant[variant(gen)];
    } else {
      out[i] = kHex[hex(gen)];
    }
  }
  return out;
}

int64_t newSnowflakeId(int64_t machine) {
  static std::mutex lock;
  static int64_t lastMs = -1;
  static int64_t sequence = 0;
  std::lock_guard<std::mutex> guard(lock);
  int64_t ms = wallMillis();
  // A clock that steps back keeps counting in the last millisecond issued.
  if (ms < lastMs) ms = lastMs;
  if (ms == lastMs) {
    // The 4097th id of a millisecond brings the sequence to 4096, which no longer fits 12 bits.
    // The wait keeps the lock, so other callers wait too.
    if (++sequence > 0xFFF) {
      int64_t now;
      while ((now = wallMillis()) == lastMs) std::this_thread::sleep_for(std::chrono::microseconds(50));
      // After a clock step back the next millisecond is taken without waiting.
      ms = now > lastMs ? now : lastMs + 1;
      sequence = 0;
    }
  } else {
    sequence = 0;
  }
  lastMs = ms;
  // Machine numbers are cut to 10 bits, so 1025 counts as 1. Millisecond 1, machine 1 and sequence
  // 0 give 4194304 + 4096 = 4198400.
  return (ms << 22) | ((machine & 0x3FF) << 12) | sequence;
}

}  // namespace velmora
