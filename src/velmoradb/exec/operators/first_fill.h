// The wait of an in-memory index for its first fill. The state an index keeps
// beside its entries lives in the deleter of the index's shared pointer, so
// it is made and released with the index itself and follows it into every
// context that shares it; whichever context uses the index first fills it
// for all of them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace velmora {

// Whether an index still waits for its fill, and the lock the fill runs
// under. A writer that meets a waiting index takes the lock too, so it waits
// for a running fill to end before it decides what to do with its change.
struct FirstFill {
  std::mutex fillLock;
  std::atomic<bool> pending{false};

  bool isPending() const { return pending.load(std::memory_order_acquire); }

  // Makes the index wait; `arm` runs under the lock (it keeps the fill's source).
  template <class Arm>
  void defer(Arm&& arm) {
    std::lock_guard<std::mutex> g(fillLock);
    arm();
    pending.store(true, std::memory_order_release);
  }

  // Runs `fill` under the lock when the index still waits; a fill that
  // answers true ends the wait, one that answers false or raises leaves the
  // index waiting. True when the index no longer waits.
  template <class Fill>
  bool fillOnce(Fill&& fill) {
    if (!isPending()) return true;
    std::lock_guard<std::mutex> g(fillLock);
    if (!pending.load(std::memory_order_relaxed)) return true;
    if (!fill()) return false;
    pending.store(false, std::memory_order_release);
    return true;
  }
};

// The deleter that carries an index's State (a FirstFill and what else the
// index kind keeps).
template <class Index, class State>
struct IndexWithState {
  std::unique_ptr<State> state = std::make_unique<State>();
  void operator()(Index* index) const { delete index; }
};

// A new index of its kind together with an empty State.
template <class State, class Index>
std::shared_ptr<Index> withIndexState(Index* index) {
  return std::shared_ptr<Index>(index, IndexWithState<Index, State>{});
}

// The State of an index made by withIndexState; null for any other index.
template <class State, class Index>
State* indexState(const std::shared_ptr<Index>& index) {
  auto* deleter = index ? std::get_deleter<IndexWithState<Index, State>>(index) : nullptr;
  return deleter ? deleter->state.get() : nullptr;
}

}  // namespace velmora
