#include "testing/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
}  // namespace

// In the same object file as AllocationCount, so that a binary that counts
// always links these too.
void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quorvin {

AllocationCount::AllocationCount() {
  g_allocations = 0;
  g_counting = true;
}

AllocationCount::~AllocationCount() { g_counting = false; }

int AllocationCount::made() const { return g_allocations; }

}  // namespace quorvin
