// The time and identifier built-ins: the local date-time text, reading a
// local date-time text back (strftime), random version-4 UUID texts and
// time-ordered 64-bit snowflake ids.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// The current local date-time as "yyyy-MM-dd HH:mm:ss".
std::string localDateTimeNow();

// strftime(format, text): "%s" gives the Unix seconds of a local date-time
// text ("0" when it does not read), "%Y-%m-%dT%H:%M:%SZ" its fields as
// "yyyy-MM-ddTHH:mm:ssZ" (empty when it does not read), any other format the
// empty text. A local time in a daylight-saving gap or repeat is resolved as
// mktime does with tm_isdst -1. Raises ValueError for a year outside
// 0001-9999.
std::string strftimeText(const std::string& format, const std::string& text);

// A new random UUID text (36 characters, version 4, variant 8, 9, a or b),
// drawn from a generator seeded once per process from the kernel.
std::string newUuidText();

// A new snowflake id: 41 bits of wall-clock milliseconds, 10 bits of machine
// number, 12 bits of a per-millisecond sequence. Ids of one process are
// unique and increasing for one machine number; when a millisecond's 4096
// ids are spent the call waits for the next millisecond.
int64_t newSnowflakeId(int64_t machine);

}  // namespace velmora
