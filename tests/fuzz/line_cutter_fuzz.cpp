// Cutting streams into lines across chunk boundaries, for files and for pod streams.
// Files: the same bytes cut in chunks of any sizes give the same lines as cut at once, no piece
// over MAX_RECORD_BYTES. Pod streams: the input's lines, stamped in time order, are cut off at
// any byte (the held start of a line is lost with the connection); the re-attach asks for the
// history its delivery mark wants, and the lines delivered over both attaches are the stream's
// lines, each once, in order.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "base/time.hpp"
#include "fuzz_input.hpp"
#include "sources/delivery_mark.hpp"

namespace {

using namespace trelvik;

struct Piece {
    std::string text;
    bool continuation;
    friend bool operator==(const Piece&, const Piece&) = default;
};

// Chunk sizes from a small generator seeded by the input, so that each input cuts its own way.
class Chunks {
public:
    explicit Chunks(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    size_t next(size_t left) {
        state_ = state_ * 1103515245u + 12345u;
        const size_t sizes[] = {1, 2, 3, 7, 64, 4096, MAX_RECORD_BYTES + 5};
        return std::min(left, sizes[(state_ >> 16) % std::size(sizes)]);
    }

private:
    uint32_t state_;
};

std::vector<Piece> cut(std::string_view bytes, uint32_t seed) {
    std::vector<Piece> pieces;
    LineCutter cutter;
    Chunks chunks(seed);
    for (size_t at = 0; at < bytes.size();) {
        const size_t size = seed == 0 ? bytes.size() : chunks.next(bytes.size() - at);
        cutter.feed(bytes.substr(at, size), [&](std::string_view line, bool continuation) {
            FUZZ_CHECK(line.size() <= MAX_RECORD_BYTES);
            pieces.push_back({std::string(line), continuation});
        });
        at += size;
    }
    return pieces;
}

struct StampedLine {
    DateTime stamp;
    std::string text;  // "<RFC 3339 stamp> <content>"
};

std::vector<StampedLine> stamped_lines(const std::vector<std::string_view>& contents) {
    std::vector<StampedLine> lines;
    int64_t nanos = 1'714'564'800'000'000'000;  // 2024-05-01T12:00:00Z
    for (const auto content : contents) {
        if (lines.size() == 400) break;
        // Steps of 0 to 7 quarter seconds, so that lines share stamps and span minutes.
        nanos += int64_t(content.empty() ? 0 : uint8_t(content.front()) % 8) * 250'000'000;
        std::string text = to_rfc3339(DateTime::from_nanos(nanos)) + " ";
        for (char c : content) text += (c == '\r' ? ' ' : c);
        lines.push_back({DateTime::from_nanos(nanos), std::move(text)});
    }
    return lines;
}

// Delivers `bytes` through a cutter and the mark; a line goes out when the mark takes it.
void deliver(std::string_view bytes, uint32_t seed, DeliveryMark& mark,
             std::vector<std::string>& out) {
    LineCutter cutter;
    Chunks chunks(seed);
    for (size_t at = 0; at < bytes.size();) {
        const size_t size = chunks.next(bytes.size() - at);
        cutter.feed(bytes.substr(at, size), [&](std::string_view line) {
            if (mark.accept(line)) out.emplace_back(line);
        });
        at += size;
    }
}

void check_reattach(const std::vector<std::string_view>& contents, uint8_t cut_choice,
                    uint32_t seed) {
    const auto lines = stamped_lines(contents);
    if (lines.empty()) return;
    std::string stream;
    for (const auto& line : lines) stream += line.text + "\n";
    const size_t cut_at = stream.size() * cut_choice / 255;

    DeliveryMark mark;
    std::vector<std::string> delivered;
    mark.start_attach();
    deliver(std::string_view(stream).substr(0, cut_at), seed, mark, delivered);

    // The re-attach happens a little after the next line was written.
    const size_t next = delivered.size() < lines.size() ? delivered.size() : lines.size() - 1;
    const DateTime now = DateTime{lines[next].stamp.secs + 2, lines[next].stamp.nanos};
    const auto since = mark.reattach_since_seconds(now);
    std::string replay;
    for (const auto& line : lines)
        if (!since || line.stamp >= DateTime{now.secs - *since, now.nanos})
            replay += line.text + "\n";
    mark.start_attach();
    deliver(replay, seed + 1, mark, delivered);

    FUZZ_CHECK(delivered.size() == lines.size());
    for (size_t i = 0; i < lines.size(); ++i) FUZZ_CHECK(delivered[i] == lines[i].text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput input(data, size);
    const uint32_t seed = input.byte() | 1u;
    const uint8_t cut_choice = input.byte();
    // Runs expand, so that a line longer than a record can be cut whole as well as in chunks.
    const std::string bytes = fuzz::expand_runs(input.rest());
    FUZZ_CHECK(cut(bytes, 0) == cut(bytes, seed));
    check_reattach(input.parts("\n"), cut_choice, seed);
    return 0;
}
