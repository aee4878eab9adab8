// Span tracer: the disabled default, id and parent bookkeeping, ending spans
// out of order, and an enabled tracer shared by threads.
#include "velmoradb/core/tracing.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace velmora {
namespace {

TEST(Tracer, DefaultTracerIsDisabledAndCostsNothing) {
  Tracer& t = defaultTracer();
  EXPECT_FALSE(t.enabled);
  auto span = beginSpan(t, "SELECT");
  EXPECT_EQ(span, nullptr);
  // endSpan accepts the null that a disabled beginSpan returned, so callers need no test of their
  // own.
  endSpan(t, span, 0);
  EXPECT_EQ(t.nextId, 1u);
  EXPECT_TRUE(t.spans.empty());
  EXPECT_EQ(t.current, nullptr);
}

TEST(Tracer, NestedSpansShareTheTraceAndRestoreTheParent) {
  Tracer t;
  t.enabled = true;
  auto outer = beginSpan(t, "INSERT", {{"table", "users"}});
  // Trace and span ids come from one counter. A root span takes two numbers, 1 for the trace and 2
  // for itself; a nested one inherits the trace and takes only 3.
  EXPECT_EQ(outer->traceId, "1");
  EXPECT_EQ(outer->spanId, "2");
  EXPECT_EQ(outer->parentId, "");
  EXPECT_EQ(outer->attributes.at("table"), "users");
  EXPECT_GT(outer->startEpochNs, 0);
  auto inner = beginSpan(t, "SELECT");
  EXPECT_EQ(inner->traceId, "1");
  EXPECT_EQ(inner->spanId, "3");
  EXPECT_EQ(inner->parentId, "2");
  EXPECT_EQ(t.current, inner);

  endSpan(t, inner, 7);
  EXPECT_EQ(t.current, outer);
  EXPECT_EQ(inner->status, 7);
  EXPECT_GE(inner->durationMs, 0.0);
  EXPECT_LT(inner->durationMs, 1000.0);
  EXPECT_GE(inner->endMono, inner->startMono);
  EXPECT_GE(inner->endEpochNs, inner->startEpochNs);
  endSpan(t, outer, 0);
  EXPECT_EQ(t.current, nullptr);

  auto next = beginSpan(t, "DELETE");
  // With no current span a new trace starts, so ids 4 and 5 are used; genId then takes 6 and
  // leaves 7 as the next.
  EXPECT_EQ(next->traceId, "4");
  EXPECT_EQ(next->spanId, "5");
  EXPECT_EQ(t.spans.size(), 3u);
  EXPECT_EQ(genId(t), "6");
  EXPECT_EQ(t.nextId, 7u);
}

TEST(Tracer, EndingAnySpanMakesItsParentCurrent) {
  Tracer t;
  t.enabled = true;
  auto a = beginSpan(t, "a");
  auto b = beginSpan(t, "b");
  auto c = beginSpan(t, "c");
  endSpan(t, b, 0);  // not the current span: its parent becomes current anyway
  EXPECT_EQ(t.current, a);

  auto stranger = std::make_shared<Span>();
  stranger->spanId = "99";
  stranger->parentId = "98";  // not among the spans
  endSpan(t, stranger, 0);
  // A parent id that matches no recorded span leaves nothing current, even though a was.
  EXPECT_EQ(t.current, nullptr);

  t.enabled = false;  // disabling keeps what was recorded and does nothing more
  // Set by hand, as the step above cleared it, to show that ending c while disabled changes
  // neither its status nor current.
  t.current = c;
  EXPECT_EQ(beginSpan(t, "d"), nullptr);
  endSpan(t, c, 1);
  EXPECT_EQ(c->status, 0);
  EXPECT_EQ(t.current, c);
  EXPECT_EQ(t.spans.size(), 3u);
}

TEST(Tracer, EnabledTracerSharedByThreads) {
  Tracer t;
  t.enabled = true;
  constexpr int kThreads = 4, kSpans = 2000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&t] {
      for (int j = 0; j < kSpans; ++j) {
        auto s = beginSpan(t, "work");
        endSpan(t, s, 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(t.spans.size(), static_cast<size_t>(kThreads * kSpans));
  std::set<std::string> ids;
  // Spans may interleave across threads, so parents are not checked; 4 times 2000 spans must each
  // have a different id, which a lost counter update would break.
  for (const auto& s : t.spans) ids.insert(s->spanId);
  EXPECT_EQ(ids.size(), t.spans.size());
}

}  // namespace
}  // namespace velmora
