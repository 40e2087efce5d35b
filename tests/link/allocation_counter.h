// Counts the heap allocations made on the calling thread while armed.
// Natively the test program replaces malloc and its kin; under the address
// sanitizer its allocation hooks count instead.
#pragma once

#include <cstddef>

namespace linktest {

class AllocationCount {
public:
    AllocationCount();  // arms counting on this thread
    ~AllocationCount(); // disarms
    std::size_t count() const;
};

} // namespace linktest
