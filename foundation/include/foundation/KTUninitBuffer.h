#pragma once
// A growable buffer of plain values whose growth leaves the new elements
// uninitialised: for a buffer that is written whole before it is read (a
// file transfer's bytes, a block of samples), where the zero fill of
// std::vector's resize is work thrown away at once.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

template <class T>
class KTDefaultInitAllocator : public std::allocator<T> {
public:
    using value_type = T;
    KTDefaultInitAllocator() noexcept = default;
    template <class U>
    KTDefaultInitAllocator(const KTDefaultInitAllocator<U>&) noexcept {}
    template <class U>
    struct rebind {
        using other = KTDefaultInitAllocator<U>;
    };
    // resize(n) default-initialises: nothing for a plain value.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using KTUninitBuffer = std::vector<T, KTDefaultInitAllocator<T>>;
