#include "sources/compressed_file.hpp"

#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

namespace trelvik {
namespace {

constexpr std::string_view GZIP_MAGIC = "\x1f\x8b";
constexpr std::string_view ZSTD_MAGIC = "\x28\xb5\x2f\xfd";

std::unexpected<Error> truncated_error(std::string_view format) {
    return make_error("the " + std::string(format) + " data ends early (truncated file?)");
}

// The compressed bytes of the file, read one buffer at a time. The unread bytes are
// [data(), data() + size()).
class InputBuffer {
public:
    explicit InputBuffer(int fd)
        : fd_(fd), bytes_(std::make_unique<unsigned char[]>(COMPRESSED_READ_BUFFER)) {}

    const unsigned char* data() const { return bytes_.get() + begin_; }
    size_t size() const { return end_ - begin_; }
    void consume(size_t count) { begin_ += count; }
    bool at_end_of_file() const { return end_of_file_; }
    // The offset in the file of the first unread byte.
    uint64_t offset() const { return file_offset_ - size(); }

    // Reads more bytes behind the unread ones, which move to the front first: how many were
    // read, 0 at the end of the file.
    Result<size_t> fill() {
        std::memmove(bytes_.get(), data(), size());
        end_ = size();
        begin_ = 0;
        for (;;) {
            const ssize_t count = ::read(fd_, bytes_.get() + end_, COMPRESSED_READ_BUFFER - end_);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                return make_error("cannot read the compressed file: " +
                                  std::generic_category().message(errno));
            }
            end_ += size_t(count);
            file_offset_ += uint64_t(count);
            end_of_file_ = count == 0;
            return size_t(count);
        }
    }

private:
    int fd_;
    std::unique_ptr<unsigned char[]> bytes_;
    size_t begin_ = 0;
    size_t end_ = 0;
    uint64_t file_offset_ = 0;  // bytes read from the file so far
    bool end_of_file_ = false;
};

// What both formats share: the input buffer, and the error that ends the stream for good.
class StreamDecoder : public Decompressor {
public:
    Result<size_t> read(char* out, size_t capacity) final {
        if (failure_) return std::unexpected(*failure_);
        if (capacity == 0) return size_t{0};
        auto decoded = decode(out, capacity);
        if (!decoded) failure_ = decoded.error();
        return decoded;
    }

protected:
    explicit StreamDecoder(int fd) : input_(fd) {}

    // Fills the input buffer when it is empty and the file has more.
    Status refill_if_empty() {
        if (input_.size() > 0 || input_.at_end_of_file()) return {};
        auto filled = input_.fill();
        if (!filled) return std::unexpected(std::move(filled.error()));
        return {};
    }
    bool input_exhausted() const { return input_.size() == 0 && input_.at_end_of_file(); }
    // Makes every later read return `error` (a decoder that could not start).
    void fail(Error error) { failure_ = std::move(error); }
    // The call that met `error` still hands out the bytes decoded before it; the next one
    // returns the error.
    Result<size_t> fail_after(size_t produced, Error error) {
        if (produced == 0) return std::unexpected(std::move(error));
        fail(std::move(error));
        return produced;
    }

    virtual Result<size_t> decode(char* out, size_t capacity) = 0;

    InputBuffer input_;

private:
    std::optional<Error> failure_;
};

class GzipDecoder final : public StreamDecoder {
public:
    explicit GzipDecoder(int fd) : StreamDecoder(fd) {
        // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
        const int rc = inflateInit2(&stream_, 16 + MAX_WBITS);
        if (rc != Z_OK) {
            fail(Error(std::string("cannot start the gzip decoder: ") + zError(rc)));
            return;
        }
        started_ = true;
    }
    ~GzipDecoder() override {
        if (started_) inflateEnd(&stream_);
    }
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

private:
    Result<size_t> decode(char* out, size_t capacity) override {
        for (;;) {
            if (between_members_) {
                auto next = start_next_member();
                if (!next) return std::unexpected(std::move(next.error()));
                if (!*next) return size_t{0};
            }
            if (auto refilled = refill_if_empty(); !refilled) {
                return std::unexpected(std::move(refilled.error()));
            }
            auto produced = inflate_some(out, capacity);
            if (!produced || *produced > 0) return produced;
            // Nothing came out: inflate has used up the input and needs more.
            if (!between_members_ && input_exhausted()) return truncated_error("gzip");
        }
    }

    // One call of inflate on the buffered input: how many bytes it wrote into `out`.
    Result<size_t> inflate_some(char* out, size_t capacity) {
        const size_t available = input_.size();
        const auto room = uInt(std::min<size_t>(capacity, UINT_MAX));
        stream_.next_in = const_cast<Bytef*>(input_.data());
        stream_.avail_in = uInt(available);
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = room;
        const int rc = inflate(&stream_, Z_NO_FLUSH);
        input_.consume(available - stream_.avail_in);
        const size_t produced = room - stream_.avail_out;
        switch (rc) {
        case Z_STREAM_END:
            between_members_ = true;
            return produced;
        case Z_OK:
        case Z_BUF_ERROR:  // no progress possible until more input comes
            return produced;
        case Z_DATA_ERROR:
            return fail_after(produced, Error(std::string("corrupt gzip data: ") +
                                              (stream_.msg != nullptr ? stream_.msg : zError(rc))));
        default:
            return fail_after(produced,
                              Error(std::string("the gzip decoder failed: ") + zError(rc)));
        }
    }

    // After the end of a member: zero bytes (padding) are skipped, then either the file ends
    // (false) or another member starts (true); anything else is an error.
    Result<bool> start_next_member() {
        for (;;) {
            const auto* first = input_.data();
            const auto* nonzero = std::find_if(first, first + input_.size(),
                                               [](unsigned char byte) { return byte != 0; });
            input_.consume(size_t(nonzero - first));
            if (input_.size() >= GZIP_MAGIC.size()) break;
            if (input_.at_end_of_file()) {
                if (input_.size() == 0) return false;
                break;
            }
            auto filled = input_.fill();
            if (!filled) return std::unexpected(std::move(filled.error()));
        }
        const std::string_view next(reinterpret_cast<const char*>(input_.data()),
                                    std::min(input_.size(), GZIP_MAGIC.size()));
        if (next == GZIP_MAGIC) {
            inflateReset(&stream_);
            between_members_ = false;
            return true;
        }
        if (GZIP_MAGIC.starts_with(next)) return truncated_error("gzip");
        return make_error("trailing garbage after the gzip data at byte " +
                          std::to_string(input_.offset()));
    }

    z_stream stream_{};
    bool started_ = false;
    bool between_members_ = false;
};

struct ZstdContextDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

class ZstdDecoder final : public StreamDecoder {
public:
    explicit ZstdDecoder(int fd) : StreamDecoder(fd), context_(ZSTD_createDCtx()) {
        if (!context_) fail(Error("cannot start the zstd decoder: out of memory"));
    }

private:
    Result<size_t> decode(char* out, size_t capacity) override {
        for (;;) {
            if (auto refilled = refill_if_empty(); !refilled) {
                return std::unexpected(std::move(refilled.error()));
            }
            if (input_exhausted() && at_frame_end_) return size_t{0};
            ZSTD_inBuffer in{input_.data(), input_.size(), 0};
            ZSTD_outBuffer plain{out, capacity, 0};
            const size_t hint = ZSTD_decompressStream(context_.get(), &plain, &in);
            input_.consume(in.pos);
            if (ZSTD_isError(hint)) return fail_after(plain.pos, zstd_error(hint));
            // 0: a frame is complete and all of its bytes are out.
            at_frame_end_ = hint == 0;
            if (plain.pos > 0) return plain.pos;
            if (input_exhausted() && !at_frame_end_) return truncated_error("zstd");
        }
    }

    static Error zstd_error(size_t code) {
        const std::string name = ZSTD_getErrorName(code);
        switch (ZSTD_getErrorCode(code)) {
        case ZSTD_error_memory_allocation:
        case ZSTD_error_frameParameter_windowTooLarge:
            return Error("cannot decode the zstd data: " + name);
        default:
            return Error("corrupt zstd data: " + name);
        }
    }

    std::unique_ptr<ZSTD_DCtx, ZstdContextDeleter> context_;
    bool at_frame_end_ = true;
};

}  // namespace

Compression detect_compression(std::string_view first_bytes) {
    if (first_bytes.starts_with(GZIP_MAGIC)) return Compression::Gzip;
    if (first_bytes.starts_with(ZSTD_MAGIC)) return Compression::Zstd;
    return Compression::None;
}

std::string_view compression_name(Compression kind) {
    switch (kind) {
    case Compression::Gzip: return "gzip";
    case Compression::Zstd: return "zstd";
    case Compression::None: break;
    }
    return "";
}

std::unique_ptr<Decompressor> Decompressor::create(Compression kind, int fd) {
    switch (kind) {
    case Compression::Gzip: return std::make_unique<GzipDecoder>(fd);
    case Compression::Zstd: return std::make_unique<ZstdDecoder>(fd);
    case Compression::None: break;
    }
    return nullptr;
}

}  // namespace trelvik
