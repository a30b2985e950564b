#pragma once
// The panes inside one log tab (the log view beside its facet view): each pane holds a shared
// handle to a view that its owner keeps as well, and ContentPaneBehavior draws them.
// GUI thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/app_view.hpp"
#include "ui/tiles.hpp"

namespace trelvik {

// A value shared by several owners on one thread, with borrows checked at run time: any number
// of read borrows or one write borrow at a time. A borrow that would break this is refused
// (the try_ functions return nothing) instead of aliasing a view that is being drawn.
// A handle to a derived type converts to a handle to its base, sharing value and borrow state.
// GUI thread only.
template <class T>
class SharedCell {
public:
    // Read access for the guard's lifetime. The guard keeps the value alive.
    class Ref {
    public:
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        Ref(Ref&&) noexcept = default;
        ~Ref() {
            if (borrows_) --*borrows_;
        }
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_.get(); }

    private:
        friend class SharedCell;
        Ref(std::shared_ptr<T> value, std::shared_ptr<int64_t> borrows)
            : value_(std::move(value)), borrows_(std::move(borrows)) {
            ++*borrows_;
        }
        std::shared_ptr<T> value_;
        std::shared_ptr<int64_t> borrows_;
    };

    // Write access for the guard's lifetime. The guard keeps the value alive.
    class RefMut {
    public:
        RefMut(const RefMut&) = delete;
        RefMut& operator=(const RefMut&) = delete;
        RefMut(RefMut&&) noexcept = default;
        ~RefMut() {
            if (borrows_) *borrows_ = 0;
        }
        T& operator*() const { return *value_; }
        T* operator->() const { return value_.get(); }

    private:
        friend class SharedCell;
        RefMut(std::shared_ptr<T> value, std::shared_ptr<int64_t> borrows)
            : value_(std::move(value)), borrows_(std::move(borrows)) {
            *borrows_ = -1;
        }
        std::shared_ptr<T> value_;
        std::shared_ptr<int64_t> borrows_;
    };

    SharedCell() = default;

    template <class... Args>
    static SharedCell make(Args&&... args) {
        return SharedCell(std::make_shared<T>(std::forward<Args>(args)...),
                          std::make_shared<int64_t>(0));
    }

    // Upcast: a cell of a derived view is a cell of its base.
    template <class U>
        requires std::is_convertible_v<U*, T*>
    SharedCell(const SharedCell<U>& other)  // NOLINT: implicit like shared_ptr's
        : value_(other.value_), borrows_(other.borrows_) {}

    explicit operator bool() const { return value_ != nullptr; }
    std::optional<Ref> try_borrow() const {
        if (!value_ || *borrows_ < 0) return std::nullopt;
        return Ref(value_, borrows_);
    }
    std::optional<RefMut> try_borrow_mut() const {
        if (!value_ || *borrows_ != 0) return std::nullopt;
        return RefMut(value_, borrows_);
    }

private:
    template <class U>
    friend class SharedCell;

    SharedCell(std::shared_ptr<T> value, std::shared_ptr<int64_t> borrows)
        : value_(std::move(value)), borrows_(std::move(borrows)) {}

    std::shared_ptr<T> value_;
    std::shared_ptr<int64_t> borrows_;  // > 0: read borrows; -1: one write borrow
};

// A pane inside a log tab: the view is shared with the tab that owns it.
struct ContentPane {
    SharedCell<AppView> view;
};

// How the tile layout draws the panes of one log tab. Made for one frame's drawing, with the
// drawing context and the application context that the views are shown with. GUI thread only.
class ContentPaneBehavior : public TileBehavior<ContentPane> {
public:
    static constexpr float PANE_MARGIN = 4;

    ContentPaneBehavior(ui::UiContext& ui, AppCtx& ctx) : ui_(ui), ctx_(ctx) {}

    std::string tab_title(TileId tile, ContentPane& pane) override;
    PaneResponse pane_ui(TileId tile, ContentPane& pane) override;
    Color32 tab_bar_color() override;

private:
    ui::UiContext& ui_;
    AppCtx& ctx_;
};

}  // namespace trelvik
