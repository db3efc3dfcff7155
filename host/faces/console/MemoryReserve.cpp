#include "host/faces/console/MemoryReserve.h"

#include <sys/mman.h>

namespace symlib::console {
namespace {

// The two parts: address space only (no page is touched), so that they count
// against an address-space limit and cost no memory.
struct Part {
    void* block = nullptr;
};
Part g_parts[2];
size_t g_partSize = 0;

bool Take(Part& part) {
    if (part.block) return true;
    void* block =
        ::mmap(nullptr, g_partSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return false;
    part.block = block;
    return true;
}

// Gives the part back; false when it was not held.
bool Give(Part& part) {
    if (!part.block) return false;
    ::munmap(part.block, g_partSize);
    part.block = nullptr;
    return true;
}

}  // namespace

MemoryReserve::MemoryReserve(size_t bytes) {
    g_partSize = bytes / 2;
    Refill();
    m_previous = std::set_new_handler(&MemoryReserve::OnAllocationFailure);
}

MemoryReserve::~MemoryReserve() {
    std::set_new_handler(m_previous);
    for (Part& part : g_parts) Give(part);
}

bool MemoryReserve::Refill() {
    // The second part first: it is the one unwinding needs.
    return Take(g_parts[1]) && Take(g_parts[0]);
}

void MemoryReserve::OnAllocationFailure() {
    if (Give(g_parts[0])) return;  // tried again
    Give(g_parts[1]);
    throw std::bad_alloc();
}

}  // namespace symlib::console
