#pragma once
// Read-write locks.
//
// `RwLock` is a 4-byte reader-writer lock for the many small per-record locks (a log record has
// three). It spins briefly and then sleeps on the lock word (futex). It is not recursive: a
// thread that holds it must not take it again, in either mode. It does not prefer writers.
//
// `ConstAccessor<T>` and `MutateAccessor<T>` reach a value behind an `RwLock` that is a leaf
// lock (a log record's own locks): the accessor holds the lock while it lives, and a const one
// shows only const views. A thread holds at most one leaf lock at a time and takes no other
// lock under it; a debug build aborts when an accessor is made while the thread holds one.
//
// `RwLocked<T>` is a value behind a std::shared_timed_mutex, with guards, for the few shared
// objects of a log (its record lists, its search service) that need a timed read lock.
// Keep the guard in a named variable while using the value: in `for (x : *list.read())` the
// guard ends before the loop runs (g++ 12 does not extend temporaries of a range-for header).
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace trelvik {

// Any thread. Meets the SharedLockable requirements (std::shared_lock, std::unique_lock).
class RwLock {
public:
    RwLock() = default;
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    void lock_shared() {
        uint32_t state = state_.load(std::memory_order_relaxed);
        for (int spins = 0;; ++spins) {
            if (!(state & WRITER)) {
                if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                    return;
                continue;
            }
            state = wait_while(state, spins);
        }
    }
    bool try_lock_shared() {
        uint32_t state = state_.load(std::memory_order_relaxed);
        while (!(state & WRITER)) {
            if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    void unlock_shared() {
        // The last reader out wakes a waiting writer.
        if (state_.fetch_sub(1, std::memory_order_release) == 1) state_.notify_all();
    }

    void lock() {
        for (int spins = 0;; ++spins) {
            uint32_t state = 0;
            if (state_.compare_exchange_weak(state, WRITER, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
            if (state != 0) wait_while(state, spins);
        }
    }
    bool try_lock() {
        uint32_t state = 0;
        return state_.compare_exchange_strong(state, WRITER, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void unlock() {
        state_.store(0, std::memory_order_release);
        state_.notify_all();
    }

private:
    static constexpr uint32_t WRITER = 1u << 31;
    static constexpr int SPIN_LIMIT = 64;

    // Waits until the lock word differs from `seen`; returns the new word.
    uint32_t wait_while(uint32_t seen, int spins) {
        if (spins < SPIN_LIMIT) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            state_.wait(seen, std::memory_order_relaxed);
        }
        return state_.load(std::memory_order_relaxed);
    }

    std::atomic<uint32_t> state_{0};  // WRITER, or the number of readers
};

static_assert(sizeof(RwLock) == 4);

// Counts the leaf locks the calling thread holds (debug builds only) and checks the one it
// takes is its only one.
class LeafLockMark {
public:
    LeafLockMark() {
#ifndef NDEBUG
        assert(held() == 0 && "a leaf lock is taken while the thread holds another");
        ++held();
#endif
    }
    ~LeafLockMark() {
#ifndef NDEBUG
        --held();
#endif
    }
    LeafLockMark(const LeafLockMark&) = delete;
    LeafLockMark& operator=(const LeafLockMark&) = delete;

private:
#ifndef NDEBUG
    static int& held() {
        thread_local int count = 0;
        return count;
    }
#endif
};

// Read access to a value behind a leaf lock while the accessor lives: const views only.
template <class T>
class ConstAccessor {
public:
    ConstAccessor(RwLock& lock, const T& value) : lock_(lock), value_(value) {}
    ConstAccessor(const ConstAccessor&) = delete;
    ConstAccessor& operator=(const ConstAccessor&) = delete;
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

private:
    LeafLockMark mark_;
    std::shared_lock<RwLock> lock_;
    const T& value_;
};

// Write access to a value behind a leaf lock while the accessor lives.
template <class T>
class MutateAccessor {
public:
    MutateAccessor(RwLock& lock, T& value) : lock_(lock), value_(value) {}
    MutateAccessor(const MutateAccessor&) = delete;
    MutateAccessor& operator=(const MutateAccessor&) = delete;
    T& operator*() const { return value_; }
    T* operator->() const { return &value_; }

private:
    LeafLockMark mark_;
    std::unique_lock<RwLock> lock_;
    T& value_;
};

template <class T>
class RwLocked;

// Read access to an RwLocked value while the guard lives.
template <class T>
class ReadGuard {
public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

private:
    friend class RwLocked<T>;
    ReadGuard(std::shared_lock<std::shared_timed_mutex> lock, const T* value)
        : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<std::shared_timed_mutex> lock_;
    const T* value_;
};

// Write access to an RwLocked value while the guard lives.
template <class T>
class WriteGuard {
public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

private:
    friend class RwLocked<T>;
    WriteGuard(std::unique_lock<std::shared_timed_mutex> lock, T* value)
        : lock_(std::move(lock)), value_(value) {}
    std::unique_lock<std::shared_timed_mutex> lock_;
    T* value_;
};

// Any thread; the value is reached only through the guards.
template <class T>
class RwLocked {
public:
    template <class... Args>
    explicit RwLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}
    RwLocked(const RwLocked&) = delete;
    RwLocked& operator=(const RwLocked&) = delete;

    ReadGuard<T> read() const { return {std::shared_lock(mutex_), &value_}; }
    WriteGuard<T> write() { return {std::unique_lock(mutex_), &value_}; }

    // A read guard, or nothing when the lock cannot be had within `timeout`.
    template <class Rep, class Period>
    std::optional<ReadGuard<T>> try_read_for(std::chrono::duration<Rep, Period> timeout) const {
        std::shared_lock lock(mutex_, timeout);
        if (!lock.owns_lock()) return std::nullopt;
        return ReadGuard<T>(std::move(lock), &value_);
    }

private:
    mutable std::shared_timed_mutex mutex_;
    T value_;
};

}  // namespace trelvik
