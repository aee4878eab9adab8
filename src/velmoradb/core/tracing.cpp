// Span tracer operations.
#include "velmoradb/core/tracing.h"

#include <chrono>

#include "velmoradb/core/errors.h"

namespace velmora {
namespace {

// Times nested work as a tree of spans. beginSpan appends a span to the tracer's list, hangs it
// under the current span and makes it current; endSpan stamps it and moves current back to the
// parent. Both work on the same list, current span and id counter under the tracer's lock, so
// nested spans should end innermost first.
int64_t monoNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t epochNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The caller must hold tracer.lock. beginSpan uses this and not genId, which would lock the same
// non-recursive mutex again.
std::string genIdLocked(Tracer& tracer) { return std::to_string(tracer.nextId++); }

}  // namespace

Tracer& defaultTracer() {
  static Tracer tracer;
  return tracer;
}

std::string genId(Tracer& tracer) {
  std::lock_guard<std::mutex> guard(tracer.lock);
  return genIdLocked(tracer);
}

std::shared_ptr<Span> beginSpan(Tracer& tracer, std::string_view name, SpanAttributes attributes) {
  if (!tracer.enabled.load()) return nullptr;
  std::lock_guard<std::mutex> guard(tracer.lock);
  if (!tracer.enabled.load()) return nullptr;
  const int64_t wall = epochNs();
  auto span = std::make_shared<Span>();
  // A root draws two ids, a child one: on a new tracer the root gets trace "1" and span "2", and
  // its child gets trace "1" and span "3".
  span->traceId = tracer.current ? tracer.current->traceId : genIdLocked(tracer);
  span->spanId = genIdLocked(tracer);
  if (tracer.current) span->parentId = tracer.current->spanId;
  span->name = std::string(name);
  span->attributes = std::move(attributes);
  span->startMono = monoNs();
  span->startEpochNs = wall;
  tracer.spans.push_back(span);
  tracer.current = span;
  return span;
}

void endSpan(Tracer& tracer, const std::shared_ptr<Span>& span, uint8_t status) {
  if (!span || !tracer.enabled.load()) return;
  std::lock_guard<std::mutex> guard(tracer.lock);
  if (!tracer.enabled.load()) return;
  span->endMono = monoNs();
  span->endEpochNs = epochNs();
  int64_t elapsed = 0;
  // Throwing here leaves the span current and its duration and status unset.
  if (__builtin_sub_overflow(span->endMono, span->startMono, &elapsed))
    throw ValueError("Span duration out of range: " + span->name);
  span->durationMs = static_cast<double>(elapsed) / 1e6;
  span->status = status;
  if (!span->parentId.empty()) {
    for (const auto& s : tracer.spans) {
      if (s->spanId == span->parentId) {
        tracer.current = s;
        return;
      }
    }
  }
  tracer.current = nullptr;
}

}  // namespace velmora
