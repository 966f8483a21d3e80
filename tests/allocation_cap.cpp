// A test build of the program whose memory runs out on demand: an allocation
// that would take the bytes allocated and not yet freed past
// FIBONACCI_TEST_ALLOCATION_CAP fails as an exhausted heap would. As the
// library's own operator new does, a failed allocation calls the new-handler,
// if one is set, and is tried again; with none set, the throwing forms throw
// std::bad_alloc and the nothrow forms return a null pointer. The tests use it
// to make the output block or the terms outgrow memory at a size they choose,
// without the whole machine's limits.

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

// Each allocation starts with a header that holds its size, so that freeing it
// gives its bytes back to the count; the header keeps the alignment malloc gives.
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::size_t bytesInUse = 0;

void* allocate(std::size_t size) noexcept {
    if (size > allocationCap() - bytesInUse) {
        return nullptr;
    }
    auto* block = static_cast<std::byte*>(std::malloc(kHeader + size));
    if (block == nullptr) {
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    bytesInUse += size;
    return block + kHeader;
}

void release(void* memory) noexcept {
    if (memory != nullptr) {
        auto* block = static_cast<std::byte*>(memory) - kHeader;
        bytesInUse -= *reinterpret_cast<std::size_t*>(block);
        std::free(block);
    }
}

void* allocateOrThrow(std::size_t size) {
    for (;;) {
        if (void* memory = allocate(size)) {
            return memory;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* allocateOrNull(std::size_t size) noexcept {
    try {
        return allocateOrThrow(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size);
}
void operator delete(void* memory) noexcept {
    release(memory);
}
void operator delete[](void* memory) noexcept {
    release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    release(memory);
}
