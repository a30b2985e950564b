#pragma once
// The records of a log, in order: a list of blocks. Appending never copies the list, inserting
// a line anywhere moves at most one block's entries, and reading a row looks up its block in a
// small index. A log view reads rows by index (`list[row]`) or iterates.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "processing/log_data.hpp"
#include "runtime/rw_lock.hpp"

namespace trelvik {

// Not synchronised: shared between threads behind an RwLocked (see SharedLogList).
class LogList {
    // A row: the line. Its sort key is read from the record (8 bytes a row instead of 16: the
    // list is as long as the log).
    struct Entry {
        LogDataRef line;
    };
    using Block = std::vector<Entry>;

public:
    // Blocks split when they grow beyond this.
    static constexpr size_t BLOCK_SIZE = 512;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = LogDataRef;
        using difference_type = std::ptrdiff_t;
        using pointer = const LogDataRef*;
        using reference = const LogDataRef&;

        const_iterator() = default;
        reference operator*() const { return (*list_->blocks_[block_])[index_].line; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            if (++index_ == list_->blocks_[block_]->size()) {
                ++block_;
                index_ = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            auto copy = *this;
            ++*this;
            return copy;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.block_ == b.block_ && a.index_ == b.index_;
        }

    private:
        friend class LogList;
        const_iterator(const LogList* list, size_t block, size_t index)
            : list_(list), block_(block), index_(index) {}
        const LogList* list_ = nullptr;
        size_t block_ = 0;
        size_t index_ = 0;
    };

    LogList() = default;
    LogList(const LogList& other);
    LogList& operator=(const LogList& other);
    LogList(LogList&&) noexcept = default;
    LogList& operator=(LogList&&) noexcept = default;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const LogDataRef& operator[](size_t row) const;
    const LogDataRef& front() const { return blocks_.front()->front().line; }
    const LogDataRef& back() const { return blocks_.back()->back().line; }
    const_iterator begin() const { return {this, 0, 0}; }
    // The iterator at `row` (at most size()).
    const_iterator at(size_t row) const {
        if (row >= size_) return end();
        const auto [block, index] = locate(row);
        return {this, block, index};
    }
    const_iterator end() const { return {this, blocks_.size(), 0}; }

    // The row of `line` when the list holds it, found by its sort key (the list is in key
    // order) and then among the rows of the same key.
    std::optional<size_t> row_of(const LogData& line) const;
    // How many rows after `row` continue its record (a stack trace's lines, joined to the line
    // that started it, of the same source), counting at most `limit`.
    size_t record_lines_after(size_t row, size_t limit = RECORD_LINES_LIMIT) const;
    static constexpr size_t RECORD_LINES_LIMIT = 10000;

    void push_back(LogDataRef line);
    void insert(size_t row, LogDataRef line);
    void clear();
    void swap(LogList& other) noexcept;

    // Inserts new lines (given in arrival order) where inserting them one by one at
    // `insertion_index` would put them: behind every line whose key is not after theirs.
    // `run` is left in an unspecified order.
    void insert_run(std::vector<LogDataRef>& run);

private:
    static Entry entry_of(LogDataRef line);
    // Whether a orders before b, by their sort keys.
    static bool before(const Entry& a, const Entry& b);

    // The block holding `row`, and the row's index in it.
    std::pair<size_t, size_t> locate(size_t row) const;
    // Merges the entries [from, to) of `run` (in order, all before the block's last line) into
    // block `block`, splitting it when it grows too large.
    void merge_into(size_t block, std::vector<Entry>& run, size_t from, size_t to);
    // Recomputes the first rows of the blocks from `block` on.
    void reindex(size_t block);

    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<size_t> starts_;  // the first row of each block; up to date after every change
    size_t size_ = 0;
    std::vector<Entry> run_entries_;  // scratch for insert_run
};

// A log's shared list: the processor writes it, the GUI reads it under the read lock.
using SharedLogList = std::shared_ptr<RwLocked<LogList>>;

inline SharedLogList make_log_list() { return std::make_shared<RwLocked<LogList>>(); }

}  // namespace trelvik
