// AllocationCount: counts the heap allocations (every operator new, on any
// thread) made while one is alive, to show that a piece of code allocates
// nothing. Linking this replaces the program's global operator new and
// delete with ones that count and then use malloc and free.
#ifndef QUORVIN_TESTING_ALLOCATION_COUNT_H_
#define QUORVIN_TESTING_ALLOCATION_COUNT_H_

namespace quorvin {

class AllocationCount {
 public:
  // Starts counting from 0. Counts do not nest: one at a time.
  AllocationCount();
  // Stops counting.
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  // Allocations so far.
  int made() const;
};

}  // namespace quorvin

#endif  // QUORVIN_TESTING_ALLOCATION_COUNT_H_
