/*
 * Checks that a DebugOutput built without a sink accepts text quietly, and that lines sent by
 * eight threads through a copy reach the one sink whole.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace sdf {
namespace {

TEST(DebugOutputTest, DefaultDiscardsAndSinkSeesWholeLinesFromManyThreads) {
  DebugOutput().Send("nobody hears this\n");

  std::vector<std::string> lines;
  // The sink appends without a lock, so reaching 8 * 100 = 800 lines relies on DebugOutput making
  // its calls one at a time.
  DebugOutput out([&](std::string_view line) { lines.emplace_back(line); });
  DebugOutput copy = out;  // copies share the sink
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) copy.Send("line " + std::to_string(t) + "\n");
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) EXPECT_EQ(line.rfind("line ", 0), 0u);
}

}  // namespace
}  // namespace sdf
