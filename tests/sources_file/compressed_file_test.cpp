/*
 * Compresses text in memory, writes it to a temporary file and reads it back through a
 * decompressor working on a raw descriptor. Most tests go through one loop that gathers the text
 * up to the end or the first error, so they can compare both the decoded bytes and the way the
 * stream finished. Inputs range from hand-made faults to a generated log of about 3 MB, shared
 * between tests, which is cut, damaged or split into several members. The final test streams
 * highly compressible data and watches the peak memory of the process.
 */
#include "sources/compressed_file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compress.hpp"
#include "support/temp_dir.hpp"

namespace trelvik {
namespace {

using testing::gzip;
using testing::zstd;

// A zstd skippable frame (magic 0x184D2A50, little-endian length, payload).
std::string zstd_skippable(std::string_view payload) {
    std::string frame = "\x50\x2a\x4d\x18";
    // The length goes out lowest byte first: the 8 bytes of "metadata" give 08 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) frame += char((payload.size() >> shift) & 0xff);
    return frame + std::string(payload);
}

using Compressor = std::function<std::string(std::string_view)>;

// The text in `parts` pieces, each compressed on its own, one after another in the file.
std::string compress_in_parts(std::string_view plain, const Compressor& compress, size_t parts) {
    std::string file;
    // Adding one keeps the step above zero and the count of pieces within parts: 10 bytes in 3
    // parts give a step of 4 and pieces of 4, 4 and 2. An empty text gives an empty file, and
    // parts must not be zero.
    const size_t step = plain.size() / parts + 1;
    for (size_t at = 0; at < plain.size(); at += step) file += compress(plain.substr(at, step));
    return file;
}

// A few MB of log text: plain lines, JSON lines, non-ASCII text and some lines over 1 KB.
std::string realistic_log() {
    // A fixed seed makes the log the same on every run of a build, so a failure can be repeated.
    std::mt19937 random(42);
    const std::vector<std::string> words = {"connection", "timeout", "user", "Zürich", "请求",
                                            "ñandú", "retry", "cache", "✓", "payload"};
    std::string log;
    // The size is tested before a line is added, so the log ends with the line that reaches
    // 3,000,000 bytes and is slightly longer than that.
    for (int line = 0; log.size() < 3'000'000; ++line) {
        log += fmt::format("2024-05-01T10:{:02}:{:02}.{:06}Z ", line / 60 % 60, line % 60,
                           random() % 1'000'000);
        switch (random() % 4) {
        case 0:
            log += fmt::format(R"({{"level":"info","line":{},"msg":"{} {}","ok":true}})", line,
                               words[random() % words.size()], words[random() % words.size()]);
            break;
        case 1:
            log += "ERROR stack trace:";
            // Draws 20 to 79 entries. An entry takes at least 20 bytes, so the longer draws give
            // the lines of over 1 KB.
            for (unsigned i = 0, n = 20 + random() % 60; i < n; ++i) {
                log += " at com.example." + words[random() % words.size()] + std::to_string(i);
            }
            break;
        default:
            log += "INFO";
            for (unsigned i = 0, n = random() % 12; i < n; ++i) {
                log += " " + words[random() % words.size()];
            }
        }
        log += '\n';
    }
    return log;
}

// The log is built on the first call and then reused, so callers get the same text without paying
// for it again.
const std::string& sample_log() {
    static const std::string log = realistic_log();
    return log;
}

size_t common_prefix(std::string_view a, std::string_view b) {
    // The range stops at the shorter text, so mismatch never reads past the end of either: "abcd"
    // and "abX" give 2.
    const auto end = a.begin() + long(std::min(a.size(), b.size()));
    return size_t(std::mismatch(a.begin(), end, b.begin()).first - a.begin());
}

struct Decoded {
    std::string text;                  // every byte returned before the end or the error
    std::optional<std::string> error;  // none: a clean end
};

class CompressedFileTest : public ::testing::Test {
protected:
    Decoded decode(std::string_view file, Compression kind, size_t capacity = 4096) {
        const auto path = dir.write("log.compressed", file);
        return decode_path(path, kind, capacity);
    }

    // Reads to the end or the first error, checking that either one stays put.
    static Decoded decode_path(const std::filesystem::path& path, Compression kind,
                               size_t capacity) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto decoder = Decompressor::create(kind, fd);
        std::vector<char> buffer(capacity);
        Decoded decoded;
        size_t largest_read = 0;
        for (;;) {
            // A read has three outcomes: an error, zero for the end, or the number of bytes placed
            // in the buffer. Only the last keeps the loop going.
            auto got = decoder->read(buffer.data(), capacity);
            if (!got) {
                decoded.error = got.error().to_string();
                // A second read must repeat the error. If it succeeded, the empty string would
                // differ from the stored message and fail the check.
                auto again = decoder->read(buffer.data(), capacity);
                EXPECT_EQ(again ? "" : again.error().to_string(), *decoded.error);
                break;
            }
            if (*got == 0) {
                // An error here turns into 1, so both a late error and further data fail the
                // comparison with 0.
                EXPECT_EQ(decoder->read(buffer.data(), capacity).value_or(1), 0u);
                break;
            }
            largest_read = std::max(largest_read, *got);
            decoded.text.append(buffer.data(), *got);
        }
        ::close(fd);
        EXPECT_LE(largest_read, capacity);
        return decoded;
    }

    testing::TempDir dir;
};

TEST(DetectCompression, FromTheMagicNumber) {
    // A magic number that is cut short or has its bytes swapped counts as no compression: three of
    // the four zstd bytes are not enough, while the two gzip bytes alone are.
    const struct {
        std::string_view first_bytes;
        Compression kind;
    } cases[] = {
        {"", Compression::None},
        {"\x1f", Compression::None},
        {"\x1f\x8b", Compression::Gzip},
        {"\x1f\x8b\x08\x00 rest", Compression::Gzip},
        {"\x8b\x1f", Compression::None},
        {"\x28\xb5\x2f", Compression::None},
        {"\x28\xb5\x2f\xfd", Compression::Zstd},
        {"\x28\xb5\x2f\xfd\x04\x58", Compression::Zstd},
        {"2024-05-01 INFO started\n", Compression::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_compression(c.first_bytes), c.kind)
            << ::testing::PrintToString(c.first_bytes);
    }
}

struct DecodeCase {
    const char* name;
    Compression kind;
    std::string file;
    std::string text;   // what comes out before the end or the error
    std::string error;  // a part of the error; empty: a clean end
};

TEST_F(CompressedFileTest, DecodesFilesAndReportsTheirFaults) {
    const std::string a = "first line\nsecond line\n";
    const std::string b = "third line, Grüße\n";
    const std::string zeros(5000, '\0');
    // Where a fault follows a complete member or frame, the expected text is still the whole of
    // that part: the reader must hand out what it decoded before it reports the error.
    const std::vector<DecodeCase> cases = {
        {"gzip", Compression::Gzip, gzip(a), a, ""},
        {"two gzip members", Compression::Gzip, gzip(a) + gzip(b), a + b, ""},
        {"an empty gzip member between", Compression::Gzip, gzip(a) + gzip("") + gzip(b), a + b,
         ""},
        {"gzip padded with zeros", Compression::Gzip, gzip(a) + zeros, a, ""},
        {"gzip with trailing garbage", Compression::Gzip, gzip(a) + "GARBAGE", a,
         fmt::format("trailing garbage after the gzip data at byte {}", gzip(a).size())},
        {"garbage after zero padding", Compression::Gzip, gzip(a) + zeros + "x", a,
         "trailing garbage"},
        {"gzip magic only", Compression::Gzip, "\x1f\x8b", "",
         "the gzip data ends early (truncated file?)"},
        {"a lone first magic byte after a member", Compression::Gzip, gzip(a) + "\x1f", a,
         "the gzip data ends early"},
        {"gzip with a bad checksum", Compression::Gzip,
         [&] {
             auto file = gzip(a);
             // A gzip trailer is eight bytes, the CRC-32 and then the length, so this flips one
             // bit of the checksum only. The text itself decodes in full and the fault shows up at
             // the final comparison.
             file[file.size() - 8] ^= 0x01;  // the CRC-32 in the trailer
             return file;
         }(),
         a, "corrupt gzip data: incorrect data check"},
        {"zstd frames and a skippable frame", Compression::Zstd,
         zstd(a) + zstd_skippable("metadata") + zstd(b), a + b, ""},
        {"zstd magic only", Compression::Zstd, "\x28\xb5\x2f\xfd", "",
         "the zstd data ends early (truncated file?)"},
        {"zstd with trailing garbage", Compression::Zstd, zstd(a) + "GARBAGE", a,
         "corrupt zstd data: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(c.file, c.kind);
        EXPECT_EQ(decoded.text, c.text);
        // A clean end needs its own branch, because an empty string is found in every message and
        // the search below would accept any error.
        if (c.error.empty()) {
            EXPECT_EQ(decoded.error, std::nullopt);
        } else {
            EXPECT_NE(decoded.error.value_or("").find(c.error), std::string::npos)
                << decoded.error.value_or("(clean end)");
        }
    }
}

TEST_F(CompressedFileTest, ReadErrorsCarryTheSystemMessage) {
    // A directory can be opened for reading, but reading from it fails, which gives a dependable
    // system error without a broken disk.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto decoder = Decompressor::create(Compression::Gzip, fd);
    char byte = 0;
    auto got = decoder->read(&byte, 1);
    ::close(fd);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), "cannot read the compressed file: Is a directory");
}

struct Format {
    const char* name;
    Compression kind;
    Compressor compress;
};

// Tests loop over this table to run the same checks on both formats; the name also appears in the
// expected error messages, so it must match the wording there.
const std::vector<Format>& formats() {
    static const std::vector<Format> all = {{"gzip", Compression::Gzip, gzip},
                                            {"zstd", Compression::Zstd, zstd}};
    return all;
}

// However small or odd the reads, the text comes back exactly, across member/frame boundaries.
TEST_F(CompressedFileTest, LogRoundTripsWithAnyReadSize) {
    const auto& log = sample_log();
    for (const auto& format : formats()) {
        // One part gives a single member or frame; three parts put two boundaries inside the text,
        // which the reader must cross unnoticed.
        for (size_t parts : {1, 3}) {
            const auto path = dir.write("log", compress_in_parts(log, format.compress, parts));
            // With room for 1 or 7 bytes, decoded data has to be carried over from one call to the
            // next.
            for (size_t capacity : {size_t{1}, size_t{7}, COMPRESSED_READ_BUFFER}) {
                SCOPED_TRACE(
                    fmt::format("{}, {} parts, reads of {}", format.name, parts, capacity));
                const auto decoded = decode_path(path, format.kind, capacity);
                EXPECT_EQ(decoded.error, std::nullopt);
                // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of log; the
                // sizes are reported instead.
                EXPECT_TRUE(decoded.text == log) << "decoded " << decoded.text.size() << " of "
                                                 << log.size() << " bytes";
            }
        }
    }
}

// A cut file gives what could be decoded (a prefix of the text), then the truncation error.
TEST_F(CompressedFileTest, TruncatedFileEndsWithAnErrorAfterAPrefix) {
    const auto& log = sample_log();
    for (const auto& format : formats()) {
        const auto file = format.compress(log);
        const size_t size = file.size();
        // The cuts hit different places: 6 bytes end inside the gzip header, half the size falls
        // in the compressed data, and the last two fall in the closing checksum area. Even a file
        // short of a single byte must count as truncated.
        for (size_t keep : {size_t{6}, size_t{100}, size / 2, size - 4, size - 1}) {
            SCOPED_TRACE(fmt::format("{} cut to {} of {} bytes", format.name, keep, size));
            const auto decoded = decode(std::string_view(file).substr(0, keep), format.kind);
            EXPECT_EQ(decoded.error,
                      fmt::format("the {} data ends early (truncated file?)", format.name));
            EXPECT_TRUE(log.starts_with(decoded.text)) << "decoded " << decoded.text.size();
            // Only the two cuts near the end pass this test. The shorter ones promise no amount of
            // text, and an empty prefix is acceptable for them.
            if (keep > size / 2) {
                EXPECT_GT(decoded.text.size(), log.size() / 4);
            }
        }
    }
}

// A damaged byte in the middle: the text before the damage comes out intact, then an error.
TEST_F(CompressedFileTest, CorruptByteEndsWithAnError) {
    const auto& log = sample_log();
    for (const auto& format : formats()) {
        SCOPED_TRACE(format.name);
        auto file = format.compress(log);
        // XOR with a nonzero mask always changes the byte, so the file is sure to be damaged.
        file[file.size() / 2] ^= 0x55;
        const auto decoded = decode(file, format.kind, 1000);
        const auto error = decoded.error.value_or("(clean end)");
        EXPECT_TRUE(error.starts_with(fmt::format("corrupt {} data: ", format.name))) << error;
        // Damage may be noticed only after some wrong bytes have come out, so the test measures
        // the shared prefix instead of requiring the whole output to match.
        EXPECT_GT(common_prefix(decoded.text, log), log.size() / 4);
        // Wrong output has to stay bounded too: no more than one read buffer beyond the length of
        // the real text.
        EXPECT_LE(decoded.text.size(), log.size() + COMPRESSED_READ_BUFFER);
    }
}

// Streams `size` zero bytes through `step`, which compresses what it is given (empty: finish).
using CompressStep = std::function<void(std::string_view in, std::string& out)>;

// Feeds the same 64 KiB chunk again and again, so the plain data is never held in memory. The size
// is rounded up to whole chunks: 200 MiB takes exactly 3200 of them, while 100000 bytes would
// become 131072. The closing empty call tells the step to finish the stream.
std::string compress_zeros(uint64_t size, const CompressStep& step) {
    const std::string chunk(64 * 1024, '\0');
    std::string file;
    for (uint64_t done = 0; done < size; done += chunk.size()) step(chunk, file);
    step({}, file);
    return file;
}

std::string gzip_zeros(uint64_t size) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    auto file = compress_zeros(size, [&](std::string_view in, std::string& out) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        stream.avail_in = uInt(in.size());
        int rc = Z_OK;
        // A full output buffer means deflate may hold more, so it is called again. While
        // finishing, the loop also runs until the end of the stream is reported, or the trailer
        // could be lost.
        do {
            char buffer[16384];
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            rc = deflate(&stream, in.empty() ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0 || (in.empty() && rc != Z_STREAM_END));
    });
    deflateEnd(&stream);
    return file;
}

std::string zstd_zeros(uint64_t size) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    auto file = compress_zeros(size, [&](std::string_view in, std::string& out) {
        ZSTD_inBuffer input{in.data(), in.size(), 0};
        size_t left = 0;
        // While data is fed, the loop runs until the input is used up; output still held inside
        // the context comes with later calls. At the end, left is what remains to be flushed and
        // must reach zero for the frame to be complete.
        do {
            char buffer[16384];
            ZSTD_outBuffer output{buffer, sizeof buffer, 0};
            const auto mode = in.empty() ? ZSTD_e_end : ZSTD_e_continue;
            left = ZSTD_compressStream2(context, &output, &input, mode);
            out.append(buffer, output.pos);
        } while (input.pos < input.size || (in.empty() && left != 0));
    });
    ZSTD_freeCCtx(context);
    return file;
}

// Linux reports this figure in KiB. It is a high-water mark that never falls, so only a difference
// between two calls says something about the work in between.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 200 MB of zeros in a small file decode through the fixed buffers, not into memory.
TEST_F(CompressedFileTest, HighRatioInputKeepsMemoryBounded) {
    constexpr uint64_t PLAIN_SIZE = 200ull * 1024 * 1024;
    // Both files are compressed before the loop starts, so the memory used for that is already
    // part of the first peak reading.
    const struct {
        Compression kind;
        std::string file;
    } cases[] = {{Compression::Gzip, gzip_zeros(PLAIN_SIZE)},
                 {Compression::Zstd, zstd_zeros(PLAIN_SIZE)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(compression_name(c.kind));
        // Confirms that the input really has a high ratio: 200 MiB divided by 500 is 419430 bytes,
        // and the file must be smaller.
        ASSERT_LT(c.file.size(), PLAIN_SIZE / 500);
        const auto path = dir.write("zeros", c.file);
        const long peak_before = peak_rss_kib();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto decoder = Decompressor::create(c.kind, fd);
        std::vector<char> buffer(COMPRESSED_READ_BUFFER);
        // The comparison covers as many bytes as were read, so this buffer has to be as large as
        // the read buffer.
        const std::vector<char> zero_buffer(COMPRESSED_READ_BUFFER);
        uint64_t total = 0;
        bool all_zero = true;
        for (;;) {
            auto got = decoder->read(buffer.data(), buffer.size());
            ASSERT_TRUE(got) << got.error().to_string();
            if (*got == 0) break;
            total += *got;
            all_zero = all_zero && std::memcmp(buffer.data(), zero_buffer.data(), *got) == 0;
        }
        ::close(fd);
        EXPECT_EQ(total, PLAIN_SIZE);
        EXPECT_TRUE(all_zero);
        // The allowance is 64 MiB, far below the 200 MiB of plain data that passes through.
        EXPECT_LT(peak_rss_kib() - peak_before, 64 * 1024);
    }
}

}  // namespace
}  // namespace trelvik
