// The candidate queue of the layer walk against the plain list it stands for:
// take the nearest tracked entry (nearest the front among equal distances) and
// fill its place with the last entry.
#include "velmoradb/vector/candidate_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace velmora::vec {
namespace {

struct ModelEntry {
  double dist;
  uint32_t slot;
  bool tracked;
};

TEST(CandidateQueueTest, MatchesPlainListWithManyTies) {
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> distOf(0, 3), op(0, 2), coin(0, 3);
  for (int round = 0; round < 50; ++round) {
    CandidateQueue queue;
    std::vector<ModelEntry> model;
    uint32_t nextSlot = 0;
    for (int step = 0; step < 400; ++step) {
      const bool anyTracked =
          std::any_of(model.begin(), model.end(), [](const ModelEntry& e) { return e.tracked; });
      ASSERT_EQ(queue.hasTracked(), anyTracked);
      if (op(gen) > 0 || !anyTracked) {
        const double d = distOf(gen);
        const bool tracked = coin(gen) > 0;
        queue.push(d, nextSlot, tracked);
        model.push_back({d, nextSlot, tracked});
        ++nextSlot;
        continue;
      }
      size_t best = model.size();
      for (size_t i = 0; i < model.size(); ++i) {
        if (model[i].tracked && (best == model.size() || model[i].dist < model[best].dist)) best = i;
      }
      const ModelEntry want = model[best];
      model[best] = model.back();
      model.pop_back();
      ASSERT_EQ(queue.nearestSlot(), want.slot) << "round " << round << " step " << step;
      const auto [gotDist, gotSlot] = queue.popNearest();
      ASSERT_EQ(gotDist, want.dist) << "round " << round << " step " << step;
      ASSERT_EQ(gotSlot, want.slot) << "round " << round << " step " << step;
    }
  }
}

}  // namespace
}  // namespace velmora::vec
