// In-process span tracer: timed spans with trace, span and parent ids that
// form a tree of nested work. The process has one default tracer, disabled.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

using SpanAttributes = std::map<std::string, std::string>;

struct Span {
  std::string traceId;
  std::string spanId;
  std::string parentId;  // empty for a root span
  std::string name;
  int64_t startMono = 0;     // monotonic nanoseconds
  int64_t startEpochNs = 0;  // wall clock, nanoseconds since the Unix epoch
  int64_t endMono = 0;       // 0 while open
  int64_t endEpochNs = 0;    // 0 while open
  double durationMs = 0.0;
  uint8_t status = 0;
  SpanAttributes attributes;
};

// An enabled tracer keeps every span it began, in order, with no pruning.
// Thread safety: beginSpan, endSpan and genId hold `lock`; a host reading
// `spans` or `current` of an enabled tracer in use holds it too. `current` is
// one field per tracer, not per thread. A disabled tracer takes no lock.
struct Tracer {
  std::vector<std::shared_ptr<Span>> spans;
  std::shared_ptr<Span> current;  // the span a new span becomes a child of
  std::atomic<bool> enabled{false};
  uint64_t nextId = 1;
  std::mutex lock;
};

// The process-wide tracer, created disabled; nothing in the engine enables it.
Tracer& defaultTracer();

// The decimal text of `nextId`, which then advances (wrapping).
std::string genId(Tracer& tracer);

// A new span, child of the current one (or the root of a fresh trace), which
// becomes current; nullptr when the tracer is disabled (no id consumed).
std::shared_ptr<Span> beginSpan(Tracer& tracer, std::string_view name, SpanAttributes attributes = {});

// Records the end and `status`, then makes the span's parent current (or
// clears `current` when it has none or the parent is unknown). Nothing for a
// null span or a disabled tracer.
void endSpan(Tracer& tracer, const std::shared_ptr<Span>& span, uint8_t status);

}  // namespace velmora
