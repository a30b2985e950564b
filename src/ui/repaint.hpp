#pragma once
// Asking the GUI loop for another frame from anywhere: background jobs call request_repaint()
// after they change what the GUI shows. Any thread; copies share one wake-up function.
#include <functional>
#include <memory>

namespace trelvik::ui {

class RepaintHandle {
public:
    // A handle that does nothing (headless use).
    RepaintHandle() = default;
    // `wake` must be callable from any thread and cheap; it is called on every request.
    explicit RepaintHandle(std::function<void()> wake)
        : wake_(std::make_shared<const std::function<void()>>(std::move(wake))) {}

    void request_repaint() const {
        if (wake_ && *wake_) (*wake_)();
    }

private:
    std::shared_ptr<const std::function<void()>> wake_;
};

}  // namespace trelvik::ui
