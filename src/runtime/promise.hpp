#pragma once
// A one-shot promise: a background job delivers one value through the PromiseSender, and the GUI
// polls the Promise once per frame without blocking. A value delivered after the Promise was
// dropped is discarded silently.
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace trelvik {

namespace detail {

template <class T>
struct PromiseState {
    std::atomic<bool> ready{false};
    std::optional<T> value;  // written once, before `ready` is set
};

}  // namespace detail

template <class T>
class PromiseSender;

// The polling half. One thread (normally the GUI thread) polls it.
template <class T>
class Promise {
public:
    Promise() = default;

    // The value once it has arrived, nullptr while the job runs. The value stays owned by the
    // promise.
    const T* ready() const {
        if (!state_ || !state_->ready.load(std::memory_order_acquire)) return nullptr;
        return &*state_->value;
    }
    T* ready() {
        if (!state_ || !state_->ready.load(std::memory_order_acquire)) return nullptr;
        return &*state_->value;
    }
    bool is_ready() const { return ready() != nullptr; }

private:
    template <class U>
    friend std::pair<Promise<U>, PromiseSender<U>> make_promise();
    explicit Promise(std::shared_ptr<detail::PromiseState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::PromiseState<T>> state_;
};

// The delivering half; delivers at most once and never blocks. Used by the job's task.
template <class T>
class PromiseSender {
public:
    void send(T value) && {
        if (!state_) return;
        state_->value.emplace(std::move(value));
        state_->ready.store(true, std::memory_order_release);
        state_.reset();
    }

private:
    template <class U>
    friend std::pair<Promise<U>, PromiseSender<U>> make_promise();
    explicit PromiseSender(std::shared_ptr<detail::PromiseState<T>> state)
        : state_(std::move(state)) {}

    std::shared_ptr<detail::PromiseState<T>> state_;
};

template <class T>
std::pair<Promise<T>, PromiseSender<T>> make_promise() {
    auto state = std::make_shared<detail::PromiseState<T>>();
    return {Promise<T>(state), PromiseSender<T>(state)};
}

}  // namespace trelvik
