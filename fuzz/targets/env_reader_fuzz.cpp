// ".env" bytes through the reader: events come in line order, the reader
// ends after a bounded number of events and keeps answering the end, and an
// error event never carries text from the file (it may be a secret).
#include <string>

#include "fuzz_support.h"
#include "orm/env_reader.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::string_view text = fuzz::asText(data, size);
  int lines = 1;
  for (char c : text) lines += c == '\n' || c == '\r';
  orm::EnvReader reader(text);
  int lastLine = 1;
  size_t events = 0;
  while (true) {
    orm::EnvEvent e = reader.next();
    fuzz::check(++events <= 2 * size + 2, "the reader does not come to an end");
    fuzz::check(e.line >= lastLine && e.line <= lines + 1, "event line " + std::to_string(e.line) + " out of order");
    lastLine = e.line;
    if (e.kind == orm::EnvEventKind::eeError)
      fuzz::check(e.key.empty() && e.value.empty(), "an error event carries text of the file");
    if (e.kind == orm::EnvEventKind::eeEnd) break;
  }
  fuzz::check(reader.next().kind == orm::EnvEventKind::eeEnd, "the reader goes on after its end");
  return 0;
}
