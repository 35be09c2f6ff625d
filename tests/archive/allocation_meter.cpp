/*
 * Replaces the global operator new and delete, so that a live AllocationMeter can count what its
 * thread allocates and make one allocation fail. The meter object holds nothing itself: its
 * methods set and read thread_local values that operator new consults, so a second meter on the
 * same thread starts the shared count again from zero.
 */
#include "allocation_meter.h"

#include <cstdlib>
#include <new>

namespace sdf::test_support {
namespace {

thread_local bool metering = false;
thread_local std::uint64_t allocatedBytes = 0;
thread_local std::size_t failAtLeast = 0;

}  // namespace

AllocationMeter::AllocationMeter() {
  metering = true;
  allocatedBytes = 0;
  failAtLeast = 0;
}

AllocationMeter::~AllocationMeter() {
  metering = false;
  failAtLeast = 0;
}

std::uint64_t AllocationMeter::allocated() const {
  return allocatedBytes;
}

void AllocationMeter::FailOnceAtLeast(std::size_t bytes) {
  failAtLeast = bytes;
}

}  // namespace sdf::test_support

// Replaces the program's operator new and delete (the test binary's only), every form but the
// aligned ones, which keep their own pair.
void* operator new(std::size_t size) {
  using namespace sdf::test_support;
  if (metering) {
    if (failAtLeast != 0 && size >= failAtLeast) {
      // Disarmed before the throw, so that later allocations succeed again; the refused bytes are
      // not counted.
      failAtLeast = 0;
      throw std::bad_alloc();
    }
    allocatedBytes += size;
  }
  // malloc(0) may return null, which would pass for a lack of memory.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    // Through the throwing form, so that these are metered too and an armed failure becomes null.
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
