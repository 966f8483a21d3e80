// A test build of the program whose memory runs out on demand: every request
// for more than FIBONACCI_TEST_ALLOCATION_CAP bytes fails as an exhausted
// heap would, the throwing forms with std::bad_alloc and the nothrow forms
// with a null pointer. The tests use it to make the output block or the terms
// outgrow memory at a size they choose, without the whole machine's limits.

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::size_t allocationCap() {
    static const std::size_t cap = [] {
        const char* text = std::getenv("FIBONACCI_TEST_ALLOCATION_CAP");
        return text != nullptr ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10))
                               : std::numeric_limits<std::size_t>::max();
    }();
    return cap;
}

void* allocate(std::size_t size) noexcept {
    return size > allocationCap() ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
    if (void* memory = allocate(size)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
