#include "platform/ordered_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace sdf {
namespace {

// Items finish out of order (later ones are quicker), yet are consumed in order, with the
// reserved bytes never above the budget unless one item alone exceeds it.
TEST(OrderedPipelineTest, ConsumesInOrderWithinTheBudget) {
  struct Case {
    unsigned threads;
    std::uint64_t budget;
  };
  for (const Case c : {Case{1, 100}, Case{4, 100}, Case{8, 30}, Case{8, 1}, Case{16, 1000}}) {
    const std::size_t count = 60;
    auto cost = [](std::size_t i) -> std::uint64_t { return i % 7 == 0 ? 50 : 10; };
    std::atomic<std::uint64_t> reserved{0}, peak{0};
    std::atomic<int> running{0}, mostRunning{0};
    std::vector<std::size_t> consumed;
    RunOrderedPipeline<std::size_t>(
        count, c.threads, c.budget, cost,
        [&](std::size_t i, unsigned worker) {
          const std::uint64_t now = reserved += cost(i);
          std::uint64_t seen = peak;
          while (now > seen && !peak.compare_exchange_weak(seen, now)) {
          }
          const int active = ++running;
          int most = mostRunning;
          while (active > most && !mostRunning.compare_exchange_weak(most, active)) {
          }
          std::this_thread::sleep_for(std::chrono::microseconds((count - i) * 20));
          --running;
          EXPECT_LT(worker, std::max(1u, c.threads));
          return i * 3;
        },
        [&](std::size_t i, std::size_t&& result) {
          EXPECT_EQ(result, i * 3);
          consumed.push_back(i);
          reserved -= cost(i);
        });
    ASSERT_EQ(consumed.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(consumed[i], i);
    EXPECT_LE(peak.load(), std::max<std::uint64_t>(c.budget, 50)) << c.threads << "/" << c.budget;
    EXPECT_LE(mostRunning.load(), int(std::max(1u, c.threads)));
    if (c.threads > 1 && c.budget >= 100) {
      EXPECT_GT(mostRunning.load(), 1) << "ran in parallel";
    }
  }
}

TEST(OrderedPipelineTest, AStartOrderChangesTheOrderOfWorkNotOfConsumption) {
  constexpr std::size_t kCount = 10;
  const std::vector<std::size_t> startOrder = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  std::mutex mutex;
  std::vector<std::size_t> started, consumed;
  RunOrderedPipeline<std::size_t>(
      kCount, 2, 1, [](std::size_t) { return std::uint64_t{1000}; },
      [&](std::size_t i, unsigned) {
        std::lock_guard lock(mutex);
        started.push_back(i);
        return i;
      },
      [&](std::size_t i, std::size_t&& result) {
        EXPECT_EQ(i, result);
        consumed.push_back(result);
      },
      startOrder);
  EXPECT_THAT(consumed, ::testing::ElementsAreArray({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_EQ(started.size(), kCount);
  // Whichever thread records first, it took one of the first two items of the start order.
  EXPECT_THAT(started.front(), ::testing::AnyOf(9u, 8u));
}

TEST(OrderedPipelineTest, NothingToDo) {
  int calls = 0;
  RunOrderedPipeline<int>(
      0, 8, 100, [](std::size_t) { return 1u; }, [&](std::size_t, unsigned) { return ++calls; },
      [&](std::size_t, int&&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// A throw in work or in consume, at the first or the last item, on one thread or many and with
// workers held back by the budget: the run stops, every thread is joined (a hang here is the
// failure) and the exception reaches the caller. The item that threw is never consumed, so
// its reservation stays: with a budget of three items no more than three start past the
// items consumed before it, however quick the others are.
TEST(OrderedPipelineTest, AThrowStopsTheRunAndReachesTheCaller) {
  struct Failure {
    std::size_t item;
  };
  constexpr std::size_t kCount = 200;
  for (unsigned threads : {1u, 2u, 8u}) {
    for (std::uint64_t budget : {std::uint64_t{30}, ~std::uint64_t{0}}) {
      for (bool inWork : {true, false}) {
        for (std::size_t at : {std::size_t{0}, kCount - 1}) {
          SCOPED_TRACE(::testing::Message()
                       << threads << " threads, budget " << budget
                       << (inWork ? ", in work" : ", in consume") << ", item " << at);
          std::atomic<std::size_t> started{0};
          std::size_t consumed = 0;
          auto thrower = [&](std::size_t i) {
            if (i == at) throw Failure{i};
          };
          try {
            RunOrderedPipeline<std::size_t>(
                kCount, threads, budget, [](std::size_t) { return std::uint64_t{10}; },
                [&](std::size_t i, unsigned) {
                  ++started;
                  if (inWork) thrower(i);
                  return i;
                },
                [&](std::size_t i, std::size_t&&) {
                  if (!inWork) thrower(i);
                  ++consumed;
                });
            ADD_FAILURE() << "no exception";
          } catch (const Failure& failure) {
            EXPECT_EQ(failure.item, at);
          }
          EXPECT_LE(consumed, at);
          if (budget == 30) {
            EXPECT_LE(started.load(), at + 3);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace sdf
