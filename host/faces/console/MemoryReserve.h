#pragma once
// Address space held back for the moments memory runs out, in two parts.
// When an allocation fails the first time, the first part is given back and
// the allocation is tried again: an allocation that cannot fail without
// ending the process (a JSON value allocates while it is destroyed) gets
// through. When one fails again, the second part is given back and the
// failure is thrown, so that what runs while it unwinds, and the short
// answer that reports it, find room. The console takes the reserve again
// after each answer.

#include <cstddef>
#include <new>

namespace symlib::console {

class MemoryReserve {
  public:
    // Takes a reserve of that many bytes (two halves) and becomes the
    // process's new handler; one at a time.
    explicit MemoryReserve(size_t bytes = size_t{32} << 20);
    // Gives the reserve back and puts the previous new handler back.
    ~MemoryReserve();
    MemoryReserve(const MemoryReserve&) = delete;
    MemoryReserve& operator=(const MemoryReserve&) = delete;

    // Takes what was given back of the reserve again; false when there is
    // no room for it yet (it is tried again at the next call).
    bool Refill();

  private:
    static void OnAllocationFailure();
    std::new_handler m_previous;
};

}  // namespace symlib::console
