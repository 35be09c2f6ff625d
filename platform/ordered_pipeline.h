// Runs independent work items on several threads and hands their results to one consumer in
// item order, with a cap on the bytes held by items started but not yet consumed. The writer
// encodes files this way: in parallel, written in archive order, memory bounded, and the
// output the same for any number of threads.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace sdf {

// Calls work(i, worker) for every i in [0, count) and consume(i, result) on the calling thread
// for i = 0, 1, 2, ... in order. Before item i starts, cost(i) bytes are reserved until it has
// been consumed; items wait while the reservations would exceed `budget`, but an item always
// starts when nothing else is reserved, so one larger than the budget goes through alone.
// `worker` (0 to threads - 1) lets work keep per-thread state. With threads <= 1 everything
// runs on the calling thread, item after item.
//
// `startOrder`, when given, is a permutation of 0 .. count - 1: the order in which items start
// (the largest first keeps every thread busy to the end); they are still consumed 0, 1, 2...
// An item held back by the budget could then wait for results that wait for it, so a start
// order goes only with an unlimited budget.
template <typename Result, typename Cost, typename Work, typename Consume>
void RunOrderedPipeline(std::size_t count, unsigned threads, std::uint64_t budget, Cost cost,
                        Work work, Consume consume, std::span<const std::size_t> startOrder = {}) {
  if (!startOrder.empty()) budget = std::numeric_limits<std::uint64_t>::max();
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) consume(i, work(i, 0u));
    return;
  }
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));

  // Two wake-ups only: the consumer when the result it waits for is there, and workers
  // held back by the budget when some of it is freed. Waking everyone on every change would
  // cost more than the work itself for small files.
  std::mutex mutex;
  std::condition_variable resultReady;
  std::condition_variable budgetFreed;
  std::vector<std::optional<Result>> results(count);
  std::vector<std::uint64_t> reserved(count, 0);
  std::size_t nextToStart = 0;
  std::size_t nextToConsume = 0;
  std::uint64_t inFlight = 0;
  unsigned heldBack = 0;
  // Set once by the first throw; every wait below also ends on it.
  std::exception_ptr failure;
  auto stop = [&](std::exception_ptr error) {
    {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::move(error);
    }
    resultReady.notify_one();
    budgetFreed.notify_all();
  };

  auto runWorker = [&](unsigned worker) {
    for (;;) {
      std::size_t item = 0;
      bool done, passOn;
      {
        std::unique_lock lock(mutex);
        // Items are admitted strictly in order, so the one the consumer waits for is never
        // held back by later ones.
        auto itemAt = [&](std::size_t n) { return startOrder.empty() ? n : startOrder[n]; };
        auto admissible = [&] {
          return failure || nextToStart == count || inFlight == 0 ||
                 inFlight + cost(itemAt(nextToStart)) <= budget;
        };
        if (!admissible()) {
          ++heldBack;
          budgetFreed.wait(lock, admissible);
          --heldBack;
        }
        done = failure || nextToStart == count;
        if (!done) {
          item = itemAt(nextToStart++);
          reserved[item] = cost(item);
          inFlight += reserved[item];
        }
        // One wake-up per freed reservation, passed on while there is room: waking every
        // held worker for each small file costs more than the files themselves.
        passOn = heldBack > 0 && admissible();
      }
      if (passOn) budgetFreed.notify_one();
      if (done) return;
      std::optional<Result> result;
      try {
        result.emplace(work(item, worker));
      } catch (...) {
        stop(std::current_exception());
        return;
      }
      bool awaited;
      {
        std::lock_guard lock(mutex);
        results[item] = std::move(result);
        awaited = item == nextToConsume;
      }
      if (awaited) resultReady.notify_one();
    }
  };

  std::vector<std::jthread> pool;
  try {
    pool.reserve(threads);
    for (unsigned worker = 0; worker < threads; ++worker) pool.emplace_back(runWorker, worker);
    for (std::size_t i = 0; i < count; ++i) {
      std::optional<Result> result;
      {
        std::unique_lock lock(mutex);
        nextToConsume = i;
        resultReady.wait(lock, [&] { return failure || results[i].has_value(); });
        if (failure) break;
        result = std::move(results[i]);
        results[i].reset();
      }
      consume(i, std::move(*result));
      bool wake;
      {
        std::lock_guard lock(mutex);
        inFlight -= reserved[i];
        wake = heldBack > 0;
      }
      if (wake) budgetFreed.notify_one();
    }
  } catch (...) {
    // From consume, or from starting a thread: the workers must see it before they are joined.
    stop(std::current_exception());
  }
  pool.clear();  // joins
  if (failure) std::rethrow_exception(failure);
}

}  // namespace sdf
