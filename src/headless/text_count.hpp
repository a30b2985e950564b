#pragma once
// The counts of a --count run over plain files that needs nothing but the
// lines' text (no filter, no hidden search): the files' bytes are cut into
// lines, repaired and searched as the readers and the processor would, and
// counted where they are read, with no record made and nothing stored. Any
// thread; a TextCount is one run's.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "processing/search.hpp"

namespace trelvik {

struct TextCounts {
    uint64_t lines = 0;
    uint64_t matched_lines = 0;   // lines that matched any search
    std::vector<uint64_t> found;  // per search, in the order given
};

// Counts one stream of bytes: lines end as the file reader ends them ("\n", one
// "\r" before it dropped, pieces of MAX_RECORD_BYTES), NUL runs and bytes that
// are not UTF-8 replaced as the reader replaces them, and each line tested
// against every search.
class TextCount {
public:
    // `searches` outlive the count.
    explicit TextCount(std::span<const SearchRef> searches);

    void feed(std::string_view bytes);
    // The end of the stream: a line without its "\n" is a line too.
    void finish();

    const TextCounts& counts() const { return counts_; }

private:
    void count_line(std::string_view line);

    std::span<const SearchRef> searches_;
    TextCounts counts_;
    LineCutter cutter_;
    NulCollapser nuls_;
    std::string without_nul_;
    std::string repaired_;
    // The block being cut, and the length of its start that is valid UTF-8.
    const char* block_ = nullptr;
    size_t block_valid_ = 0;
};

enum class FileCount {
    Counted,
    // Compressed, not a regular file, or failing to open or read: the run is the
    // readers' to make, and what was counted of it is of no use.
    Unplain,
    Interrupted,  // `interrupted` said so between two reads
};

// Reads a plain file to its end into `count`. A file the readers would treat
// otherwise (a compressed one) or one that fails to open or read is left to
// them: its error is theirs to tell.
FileCount count_file(const std::filesystem::path& path, TextCount& count,
                     const std::function<bool()>& interrupted);

}  // namespace trelvik
