#pragma once
// Rc<T>: a reference-counted pointer whose count lives in the object (8 bytes per handle, no
// control block). Used for log records, of which a log holds millions. T provides the two hooks
// `rc_add_ref(const T*)` and `rc_release(const T*)`, found by argument-dependent lookup.
// Copies may be made and dropped on any thread.
#include <cstddef>
#include <utility>

namespace trelvik {

template <class T>
class Rc {
public:
    Rc() = default;
    Rc(std::nullptr_t) {}
    // Takes over one reference that the caller already owns.
    static Rc adopt(T* object) {
        Rc rc;
        rc.ptr_ = object;
        return rc;
    }

    Rc(const Rc& other) : ptr_(other.ptr_) {
        if (ptr_) rc_add_ref(ptr_);
    }
    Rc(Rc&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Rc& operator=(const Rc& other) {
        Rc copy(other);
        swap(copy);
        return *this;
    }
    Rc& operator=(Rc&& other) noexcept {
        Rc moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~Rc() {
        if (ptr_) rc_release(ptr_);
    }

    T* get() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    void reset() { Rc().swap(*this); }
    void swap(Rc& other) noexcept { std::swap(ptr_, other.ptr_); }

    friend bool operator==(const Rc& a, const Rc& b) { return a.ptr_ == b.ptr_; }
    friend bool operator==(const Rc& a, std::nullptr_t) { return a.ptr_ == nullptr; }

private:
    T* ptr_ = nullptr;
};

}  // namespace trelvik
