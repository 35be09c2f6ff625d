// Counts what the test's own thread allocates while a meter is alive, and can make one large
// allocation fail: for tests of how much memory a reader of hostile input costs, and of what
// happens when there is not enough. Only allocations through operator new are seen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdf::test_support {

class AllocationMeter {
 public:
  AllocationMeter();
  ~AllocationMeter();
  AllocationMeter(const AllocationMeter&) = delete;
  AllocationMeter& operator=(const AllocationMeter&) = delete;

  // Bytes allocated on this thread since the meter was made, freed ones included.
  std::uint64_t allocated() const;
  // The next allocation of at least `bytes` on this thread throws std::bad_alloc; once.
  void FailOnceAtLeast(std::size_t bytes);
};

}  // namespace sdf::test_support
