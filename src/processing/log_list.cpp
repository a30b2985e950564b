#include "processing/log_list.hpp"

namespace trelvik {
namespace {

bool before(const LogDataRef& a, const LogDataRef& b) { return orders_before(*a, *b); }

}  // namespace

LogList::LogList(const LogList& other) : starts_(other.starts_), size_(other.size_) {
    blocks_.reserve(other.blocks_.size());
    for (const auto& block : other.blocks_) blocks_.push_back(std::make_unique<Block>(*block));
}

LogList& LogList::operator=(const LogList& other) {
    if (this != &other) {
        LogList copy(other);
        swap(copy);
    }
    return *this;
}

void LogList::swap(LogList& other) noexcept {
    blocks_.swap(other.blocks_);
    starts_.swap(other.starts_);
    std::swap(size_, other.size_);
}

void LogList::clear() {
    blocks_.clear();
    starts_.clear();
    size_ = 0;
}

std::pair<size_t, size_t> LogList::locate(size_t row) const {
    // The last block that starts at or before the row.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), row);
    const size_t block = size_t(it - starts_.begin()) - 1;
    return {block, row - starts_[block]};
}

const LogDataRef& LogList::operator[](size_t row) const {
    // Rows near the end are the ones read most (following the log, inserting new lines).
    if (row >= starts_.back()) return (*blocks_.back())[row - starts_.back()];
    const auto [block, index] = locate(row);
    return (*blocks_[block])[index];
}

void LogList::reindex(size_t block) {
    starts_.resize(blocks_.size());
    size_t start = block == 0 ? 0 : starts_[block - 1] + blocks_[block - 1]->size();
    for (size_t i = block; i < blocks_.size(); ++i) {
        starts_[i] = start;
        start += blocks_[i]->size();
    }
}

void LogList::push_back(LogDataRef line) {
    if (blocks_.empty() || blocks_.back()->size() >= BLOCK_SIZE) {
        blocks_.push_back(std::make_unique<Block>());
        blocks_.back()->reserve(BLOCK_SIZE);
        starts_.push_back(size_);
    }
    blocks_.back()->push_back(std::move(line));
    ++size_;
}

void LogList::insert_at(size_t block, size_t index, LogDataRef line) {
    Block& target = *blocks_[block];
    target.insert(target.begin() + ptrdiff_t(index), std::move(line));
    ++size_;
    if (target.size() <= BLOCK_SIZE) return;
    // Split the full block in two halves.
    auto upper = std::make_unique<Block>();
    upper->reserve(BLOCK_SIZE);
    const size_t half = target.size() / 2;
    upper->assign(std::make_move_iterator(target.begin() + ptrdiff_t(half)),
                  std::make_move_iterator(target.end()));
    target.resize(half);
    blocks_.insert(blocks_.begin() + ptrdiff_t(block) + 1, std::move(upper));
    starts_.insert(starts_.begin() + ptrdiff_t(block) + 1, 0);
}

void LogList::insert(size_t row, LogDataRef line) {
    if (row >= size_) {
        push_back(std::move(line));
        return;
    }
    const auto [block, index] = locate(row);
    insert_at(block, index, std::move(line));
    reindex(block);
}

namespace {

// The first index in [low, high) whose line orders after `line` (high when none), for lines in
// order: bisects.
template <class At>
size_t first_after(const LogData& line, size_t low, size_t high, At at) {
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (orders_before(line, at(mid)))
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

// The same, starting at `from` (the answer is at or after it) and galloping forward, so that
// an answer near `from` costs few looks at lines that are likely in the cache.
template <class At>
size_t first_after_from(const LogData& line, size_t from, size_t size, At at) {
    if (from >= size || orders_before(line, at(from))) return from;
    size_t low = from;  // does not order after
    for (size_t step = 1;; step *= 2) {
        const size_t probe = low + step;
        if (probe >= size) return first_after(line, low + 1, size, at);
        if (orders_before(line, at(probe))) return first_after(line, low + 1, probe, at);
        low = probe;
    }
}

// The same, galloping back from the end: new lines mostly go near it.
template <class At>
size_t first_after_from_end(const LogData& line, size_t size, At at) {
    if (size == 0 || !orders_before(line, at(size - 1))) return size;
    size_t high = size - 1;  // orders after
    for (size_t step = 1;; step *= 2) {
        if (step > high) return first_after(line, 0, high, at);
        const size_t probe = high - step;
        if (!orders_before(line, at(probe))) return first_after(line, probe + 1, high, at);
        high = probe;
    }
}

}  // namespace

size_t LogList::block_after(const LogData& line, size_t from) const {
    return first_after_from(line, from, blocks_.size(),
                            [this](size_t block) -> const LogData& { return *blocks_[block]->back(); });
}

void LogList::insert_run(std::vector<LogDataRef>& run) {
    if (run.empty()) return;
    const bool in_order = std::is_sorted(run.begin(), run.end(), before);
    // The usual case: lines of one source, newer than every stored line.
    if (in_order && (empty() || !before(run.front(), back()))) {
        for (auto& line : run) push_back(std::move(line));
        return;
    }
    // In key order the new lines go in at positions that never decrease, so each search starts
    // where the previous line went in. Among equal keys the earlier arrival stays in front.
    if (!in_order) std::stable_sort(run.begin(), run.end(), before);
    const auto last_of = [this](size_t block) -> const LogData& { return *blocks_[block]->back(); };
    size_t block = first_after_from_end(*run.front(), blocks_.size(), last_of);
    size_t index = 0;  // no line of the run goes before this one in `block`
    size_t first_changed = blocks_.size();
    for (auto& line : run) {
        if (!line->sort_key()) {  // a line without key goes to the end, like a line in order
            push_back(std::move(line));
            block = blocks_.size();
            continue;
        }
        const size_t found = first_after_from(*line, block, blocks_.size(), last_of);
        if (found != block) index = 0;
        block = found;
        if (block == blocks_.size()) {
            push_back(std::move(line));
            first_changed = std::min(first_changed, blocks_.size() - 1);
            block = blocks_.size();
            continue;
        }
        Block& target = *blocks_[block];
        index = first_after_from(*line, index, target.size(),
                                 [&target](size_t i) -> const LogData& { return *target[i]; });
        insert_at(block, index, std::move(line));
        first_changed = std::min(first_changed, block);
        // A split may have moved the position into the next block.
        if (index >= blocks_[block]->size()) {
            index -= blocks_[block]->size();
            ++block;
        }
        ++index;  // behind the line just inserted (equal keys keep arrival order)
    }
    reindex(first_changed);
}

}  // namespace trelvik
