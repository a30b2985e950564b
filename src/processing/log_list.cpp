#include "processing/log_list.hpp"


namespace trelvik {
namespace {

// The first index in [low, high) for which after(index) holds (high when none), for a
// predicate that is false up to some index and true from there on: bisects.
template <class After>
size_t first_after(size_t low, size_t high, After after) {
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (after(mid))
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

// The same, knowing the answer is at or after `from`: gallops forward first, so that an answer
// near `from` costs few looks.
template <class After>
size_t first_after_from(size_t from, size_t size, After after) {
    if (from >= size || after(from)) return from;
    size_t low = from;  // after(low) is false
    for (size_t step = 1;; step *= 2) {
        const size_t probe = low + step;
        if (probe >= size) return first_after(low + 1, size, after);
        if (after(probe)) return first_after(low + 1, probe, after);
        low = probe;
    }
}

// The same, galloping back from the end: new lines mostly go near it.
template <class After>
size_t first_after_from_end(size_t size, After after) {
    if (size == 0 || !after(size - 1)) return size;
    size_t high = size - 1;  // after(high) holds
    for (size_t step = 1;; step *= 2) {
        if (step > high) return first_after(0, high, after);
        const size_t probe = high - step;
        if (!after(probe)) return first_after(probe + 1, high, after);
        high = probe;
    }
}

}  // namespace

LogList::Entry LogList::entry_of(LogDataRef line) { return Entry{std::move(line)}; }

bool LogList::before(const Entry& a, const Entry& b) { return orders_before(*a.line, *b.line); }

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

size_t LogList::record_lines_after(size_t row, size_t limit) const {
    if (row >= size_) return 0;
    const LogSource* source = (*this)[row]->source();
    size_t count = 0;
    for (auto it = at(row + 1); it != end() && count < limit; ++it, ++count)
        if (!(*it)->joined() || (*it)->source() != source) break;
    return count;
}

std::optional<size_t> LogList::row_of(const LogData& line) const {
    // The first row whose key is not before the line's.
    size_t low = 0;
    size_t high = size_;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (orders_before(*(*this)[middle], line))
            low = middle + 1;
        else
            high = middle;
    }
    size_t row = low;
    for (auto it = at(low); it != end() && !orders_before(line, **it); ++it, ++row)
        if (it->get() == &line) return row;
    return std::nullopt;
}

std::pair<size_t, size_t> LogList::locate(size_t row) const {
    // The last block that starts at or before the row.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), row);
    const size_t block = size_t(it - starts_.begin()) - 1;
    return {block, row - starts_[block]};
}

const LogDataRef& LogList::operator[](size_t row) const {
    // Rows near the end are the ones read most (following the log, inserting new lines).
    if (row >= starts_.back()) return (*blocks_.back())[row - starts_.back()].line;
    const auto [block, index] = locate(row);
    return (*blocks_[block])[index].line;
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
    blocks_.back()->push_back(entry_of(std::move(line)));
    ++size_;
}

void LogList::insert(size_t row, LogDataRef line) {
    if (row >= size_) {
        push_back(std::move(line));
        return;
    }
    const auto [block, index] = locate(row);
    Block& target = *blocks_[block];
    target.insert(target.begin() + ptrdiff_t(index), entry_of(std::move(line)));
    ++size_;
    if (target.size() > BLOCK_SIZE) {
        std::vector<Entry> none;
        merge_into(block, none, 0, 0);  // splits it
    }
    reindex(block);
}

void LogList::insert_run(std::vector<LogDataRef>& run) {
    if (run.empty()) return;
    const auto line_before = [](const LogDataRef& a, const LogDataRef& b) {
        return orders_before(*a, *b);
    };
    const bool in_order = std::is_sorted(run.begin(), run.end(), line_before);
    // The usual case: lines of one source, newer than every stored line.
    if (in_order && (empty() || !line_before(run.front(), back()))) {
        for (auto& line : run) push_back(std::move(line));
        return;
    }
    // In key order the new lines go in at positions that never decrease, so each search starts
    // where the previous group went in. Among equal keys the earlier arrival stays in front.
    if (!in_order) std::stable_sort(run.begin(), run.end(), line_before);
    run_entries_.clear();
    for (auto& line : run) run_entries_.push_back(entry_of(std::move(line)));
    auto& entries = run_entries_;

    const auto block_after = [this](const Entry& entry) {
        return [this, &entry](size_t block) { return before(entry, blocks_[block]->back()); };
    };
    size_t block = first_after_from_end(blocks_.size(), block_after(entries.front()));
    size_t first_changed = blocks_.size();
    size_t next = 0;
    while (next < entries.size()) {
        const Entry& entry = entries[next];
        block = first_after_from(block, blocks_.size(), block_after(entry));
        // A line that orders after every stored line goes to the end, as one in order.
        if (block == blocks_.size()) {
            push_back(std::move(entries[next++].line));
            first_changed = std::min(first_changed, blocks_.size() - 1);
            block = blocks_.size();
            continue;
        }
        // Every following line that orders before the block's last line goes into this block
        // too: merge them in with one pass over the block.
        size_t end = next + 1;
        while (end < entries.size() && before(entries[end], blocks_[block]->back())) ++end;
        merge_into(block, entries, next, end);
        first_changed = std::min(first_changed, block);
        next = end;
    }
    entries.clear();
    reindex(first_changed);
}

void LogList::merge_into(size_t block, std::vector<Entry>& run, size_t from, size_t to) {
    Block& target = *blocks_[block];
    size_t stored = target.size();
    target.resize(stored + (to - from));
    size_t out = target.size();
    size_t next = to;
    // From the back: a new line goes behind stored lines with an equal key.
    while (next > from) {
        if (stored > 0 && before(run[next - 1], target[stored - 1]))
            target[--out] = std::move(target[--stored]);
        else
            target[--out] = std::move(run[--next]);
    }
    size_ += to - from;
    if (target.size() <= BLOCK_SIZE) return;
    // Cut the grown block into halves of a full one.
    std::vector<std::unique_ptr<Block>> pieces;
    const size_t piece = BLOCK_SIZE / 2;
    for (size_t begin = piece; begin < target.size(); begin += piece) {
        auto part = std::make_unique<Block>();
        part->reserve(BLOCK_SIZE);
        const size_t finish = std::min(begin + piece, target.size());
        part->assign(std::make_move_iterator(target.begin() + ptrdiff_t(begin)),
                     std::make_move_iterator(target.begin() + ptrdiff_t(finish)));
        pieces.push_back(std::move(part));
    }
    target.resize(piece);
    blocks_.insert(blocks_.begin() + ptrdiff_t(block) + 1, std::make_move_iterator(pieces.begin()),
                   std::make_move_iterator(pieces.end()));
    starts_.insert(starts_.begin() + ptrdiff_t(block) + 1, pieces.size(), 0);
}

}  // namespace trelvik
