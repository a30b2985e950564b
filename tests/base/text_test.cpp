// UTF-8 validation and repair, line cutting, lower-casing and trimming.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace trelvik {
namespace {

// A well-formed text: its whole length is valid and it comes out unchanged.
constexpr size_t WELL_FORMED = std::string::npos;

// `valid_prefix` is the number of bytes before the first bad sequence. `lossy` is read only for
// ill-formed rows, so well-formed ones leave it empty.
struct Utf8Case {
    const char* name;
    std::string text;
    size_t valid_prefix;  // or WELL_FORMED
    std::string lossy;    // for an ill-formed text
};

TEST(TextTest, Utf8ValidationAndRepair) {
    const std::string ascii_run(40, 'a');
    const std::string long_ascii(1000, 'x');
    const std::string cut3 = "\xE2\x82";
    // A truncated but so far correct start becomes one replacement: E2 82 before "b" gives a
    // single U+FFFD. Bytes that cannot continue each other get one each: A0 may not follow ED, so
    // the surrogate ED A0 80 gives three. Some literals are split because a hex escape takes every
    // hex digit after it, and "\xFFb" would be one escape.
    const std::vector<Utf8Case> cases = {
        {"empty", "", WELL_FORMED, ""},
        {"a path", "/var/log/app.log", WELL_FORMED, ""},
        {"two, three and four bytes", "h\u00e9 \u4e16 \U0001F600", WELL_FORMED, ""},
        {"a path beyond ASCII", "/tmp/\u00dcbersicht/\u65e5\u672c\u8a9e/\U0001F600.log",
         WELL_FORMED, ""},
        {"a character after 64 ASCII bytes", std::string(64, 'a') + "\u00e9", WELL_FORMED, ""},
        {"U+1F600 alone", "\xF0\x9F\x98\x80", WELL_FORMED, ""},
        {"bad byte after an ASCII run", ascii_run + "\xFF", 40, ascii_run + "\uFFFD"},
        {"bad byte far into a long line", long_ascii + "\xFF" + long_ascii, 1000,
         long_ascii + "\uFFFD" + long_ascii},
        {"bad byte between good text", "a\xFF" + std::string("b"), 1, "a\uFFFDb"},
        {"truncated two-byte sequence", "\xC3", 0, "\uFFFD"},
        {"overlong '/': one replacement per byte", "a\xC0\xAF" + std::string("b"), 1,
         "a\uFFFD\uFFFDb"},
        {"overlong, three bytes", "\xE0\x80\xAF", 0, "\uFFFD\uFFFD\uFFFD"},
        {"truncated three-byte sequence: one replacement", "a" + cut3 + "b", 1, "a\uFFFDb"},
        {"surrogate", "a\xED\xA0\x80" + std::string("b"), 1, "a\uFFFD\uFFFD\uFFFDb"},
        {"above U+10FFFF", "a\xF4\x90\x80\x80", 1, "a\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut at the end", cut3, 0, "\uFFFD"},
        {"lone continuation bytes", "\x80\x80", 0, "\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool well_formed = c.valid_prefix == WELL_FORMED;
        EXPECT_EQ(valid_utf8_prefix(c.text), well_formed ? c.text.size() : c.valid_prefix);
        EXPECT_EQ(is_valid_utf8(c.text), well_formed);
        std::string out = "kept ";
        // The return value tells whether anything was replaced, not whether the call succeeded.
        EXPECT_EQ(append_utf8_lossy(c.text, out), !well_formed);
        EXPECT_EQ(out, "kept " + (well_formed ? c.text : c.lossy)) << "appends to what it held";
    }
}

// The ASCII fast path must find a bad byte at any offset of a block of 64 or 16.
TEST(TextTest, Utf8FastPathFindsABadByteAtEveryOffset) {
    // 200 bytes are three blocks of 64 and a tail of 8, so the bad byte visits every position in
    // full blocks and in the rest.
    for (size_t at = 0; at < 200; ++at) {
        std::string text(200, 'a');
        text[at] = '\xFF';
        ASSERT_EQ(valid_utf8_prefix(text), at) << at;
        // At the last offset no byte follows, so there the sequence is cut by the end of the text.
        text[at] = '\xC3';  // a two-byte sequence cut by the next ASCII byte
        ASSERT_EQ(valid_utf8_prefix(text), at) << at;
    }
}

// The blocks go to one cutter in order; `partial` is compared after the last of them.
struct CutCase {
    const char* name;
    std::vector<std::string> blocks;
    std::vector<std::string> lines;
    std::string partial;  // left for a later block
};

TEST(TextTest, LineCutterCutsLinesAcrossBlocks) {
    const std::string long_line(3000, 'x');
    // The cutter holds back whatever has no LF yet. In the second row "tw" waits for "o\n", the
    // empty line is still reported, and "thr" is left over. A trailing CR must wait too, since the
    // next block may start with its LF. Bytes are not checked, so a character split between blocks
    // comes out joined and a bad byte stays.
    const std::vector<CutCase> cases = {
        {"lines in one block", {"one\ntwo\n"}, {"one", "two"}, ""},
        {"a line across blocks", {"one\r\ntw", "o\n\nthr"}, {"one", "two", ""}, "thr"},
        {"only one CR before LF goes", {"three\r\r\n"}, {"three\r"}, ""},
        {"a CR at the end of a block is not a terminator yet", {"a\r", "\nb\r"}, {"a"}, "b\r"},
        {"a long line over several blocks",
         {long_line.substr(0, 1000), long_line.substr(1000, 1000), long_line.substr(2000) + "\n"},
         {long_line},
         ""},
        {"empty blocks", {"", "a", "", "\n"}, {"a"}, ""},
        {"bytes are passed as they are", {"caf\xC3", "\xA9 \xFF\n"}, {"caf\xC3\xA9 \xFF"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineCutter cutter;
        std::vector<std::string> lines;
        // The callback gets a view, so each line is copied into a string before the next block is
        // fed.
        for (const auto& block : c.blocks)
            cutter.feed(block, [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(cutter.partial(), c.partial);
    }
}

// A line longer than a record comes out in records of at most MAX_RECORD_BYTES, cut before a
// character, the later ones marked; the cutter never holds more than a record and a block.
TEST(TextTest, LineCutterCutsEndlessLinesIntoRecords) {
    struct Case {
        const char* name;
        std::string line;          // fed in 64 KiB blocks, then "\n"; and whole in one block
        std::vector<size_t> sizes; // of the records
    };
    const size_t R = MAX_RECORD_BYTES;
    // Full records leave no empty one behind: R bytes and an LF give one record. In the 4-byte
    // case the line has R + 3 bytes and a cut at R would fall two bytes into the character, so the
    // first record ends at R - 2 and the second holds 4 + 1 bytes.
    const std::vector<Case> cases = {
        {"exactly one record", std::string(R, 'a'), {R}},
        {"one byte more", std::string(R + 1, 'a'), {R, 1}},
        {"two and a half records", std::string(R * 5 / 2, 'a'), {R, R, R / 2}},
        {"a cut inside a 4-byte character moves back to its start",
         std::string(R - 2, 'a') + "\xF0\x9F\x98\x80" + "b", {R - 2, 5}},
        {"a CR before the LF still goes", std::string(R + 10, 'a') + "\r", {R, 10}},
    };
    for (const auto& c : cases) {
        // The second size feeds the line and its LF at once, so one `feed` call has to produce
        // several records.
        for (const size_t block : {size_t(65536), c.line.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + (block == 65536 ? "" : ", in one block"));
            LineCutter cutter;
            std::vector<size_t> sizes;
            std::vector<bool> continuations;
            std::string joined;
            size_t most_held = 0;
            // `feed` also takes a callback with a second argument, true for a record that
            // continues the line before it.
            const auto on_line = [&](std::string_view line, bool continuation) {
                sizes.push_back(line.size());
                continuations.push_back(continuation);
                joined += line;
            };
            const std::string text = c.line + "\n";
            for (size_t at = 0; at < text.size(); at += block) {
                cutter.feed(std::string_view(text).substr(at, block), on_line);
                // What is held is measured after each block, so a cutter that gathered the whole
                // line before cutting would exceed R here.
                most_held = std::max(most_held, cutter.partial().size());
            }
            EXPECT_EQ(sizes, c.sizes);
            EXPECT_LE(most_held, R);
            // The records must add up to the line with nothing lost or doubled; only the CR that
            // belongs to the line ending is put back for the comparison.
            EXPECT_EQ(joined + (c.line.ends_with('\r') ? "\r" : ""), c.line);
            for (size_t i = 0; i < continuations.size(); ++i) EXPECT_EQ(continuations[i], i > 0);
            cutter.feed("next\n", on_line);
            EXPECT_FALSE(continuations.back()) << "a new line starts unmarked";
        }
    }
}

// Fed in random pieces, the cutter gives the same lines as fed whole.
TEST(TextTest, LineCutterDoesNotDependOnHowTheStreamIsSplit) {
    // The fixed seed gives the same stream in each run, so a failure can be repeated.
    std::mt19937 random(3);
    std::string stream;
    for (int i = 0; i < 500; ++i) {
        stream += std::string(random() % 300, char('a' + i % 26));
        stream += i % 7 == 0 ? "\r\n" : "\n";
        if (i % 50 == 0) stream += "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\n";
    }
    // `next_size` must return at least 1, or the loop would never advance; `std::min` also needs
    // it to be exactly `size_t`.
    const auto cut = [](const std::string& text, auto next_size) {
        LineCutter cutter;
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            const size_t size = std::min(text.size() - at, next_size());
            cutter.feed(std::string_view(text).substr(at, size),
                        [&](std::string_view line) { lines.emplace_back(line); });
            at += size;
        }
        return lines;
    };
    const auto whole = cut(stream, [&] { return stream.size(); });
    // 500 numbered lines and 10 extra ones, at i = 0, 50, ... 450; empty lines count as well.
    EXPECT_EQ(whole.size(), 510u);
    // Single bytes split each CR LF pair and each multi-byte character, the hardest split for the
    // cutter.
    EXPECT_EQ(cut(stream, [&] { return size_t(1); }), whole);
    EXPECT_EQ(cut(stream, [&] { return size_t(1 + random() % 700); }), whole);
}

// Runs of NUL bytes become one replacement with their length, whatever the blocks they are fed
// in: every split of each case gives the same text.
TEST(TextTest, NulRunsCollapseToOneReplacement) {
    // Three NULs in a row still give three replacements, and from four on the run becomes one with
    // its length. Streams with embedded NULs pass their size explicitly, as the string would
    // otherwise end at the first. "42" is a literal of its own because "\042" would be read as one
    // octal escape.
    const std::string nuls(5000, '\0');
    const struct {
        const char* name;
        std::string stream;
        std::string expected;
    } cases[] = {
        {"no NUL", "GET /health 200\n", "GET /health 200\n"},
        {"one NUL", std::string("a\0b", 3), "a\uFFFDb"},
        {"a run inside a line", "head" + nuls + "tail\n", "head\uFFFD(5000 NUL bytes)tail\n"},
        {"a short run stays one replacement per byte", std::string("ELF\x02\x01\0\0\0\xfe", 9),
         "ELF\x02\x01\uFFFD\uFFFD\uFFFD\xfe"},
        {"a run of four before digits", std::string("id=\0\0\0\0" "42", 9),
         "id=\uFFFD(4 NUL bytes)42"},
        {"runs apart", std::string("\0x\0\0\0\0\0y\0", 9), "\uFFFDx\uFFFD(5 NUL bytes)y\uFFFD"},
        {"a run that ends the stream", "caf\u00e9 " + nuls, "caf\u00e9 \uFFFD(5000 NUL bytes)"},
        {"a line ending ends the run", nuls + "\n" + nuls + "\n",
         "\uFFFD(5000 NUL bytes)\n\uFFFD(5000 NUL bytes)\n"},
    };
    for (const auto& c : cases) {
        for (const size_t block :
             {size_t(1), size_t(3), size_t(7), size_t(4096), c.stream.size()}) {
            // The collapser keeps an open run between calls, so each split gets a fresh one.
            NulCollapser nuls_of_stream;
            std::string out;
            for (size_t at = 0; at < c.stream.size(); at += block)
                nuls_of_stream.feed(std::string_view(c.stream).substr(at, block), out);
            // The length of a run is known only when another byte or the end arrives. Without
            // `finish`, the run that ends a stream would lack its text.
            nuls_of_stream.finish(out);
            EXPECT_EQ(out, c.expected) << c.name << ", blocks of " << block;
            EXPECT_FALSE(nuls_of_stream.pending());
        }
    }
}

// The limit is in bytes, and a character that does not fit whole is left out. Stray continuation
// bytes belong to no character, so the last row keeps all 5 bytes and does not shrink to "ab".
TEST(TextTest, Utf8HeadEndsAtACharacterBoundary) {
    const struct {
        std::string_view text;
        size_t max_bytes;
        std::string_view head;
    } cases[] = {
        {"short", 10, "short"},
        {"exact", 5, "exact"},
        {"ascii", 3, "asc"},
        {"a\u00e9b", 2, "a"},  // the 2-byte character does not fit
        {"a\u00e9b", 3, "a\u00e9"},
        {"\u20ac\u20ac", 5, "\u20ac"},  // 3 bytes each
        {"x\U0001F600", 4, "x"},        // 4 bytes
        {"x\U0001F600", 5, "x\U0001F600"},
        {"\U0001F600", 0, ""},
        {"ab\x80\x80\x80\x80\x80", 5, "ab\x80\x80\x80"},  // stray continuation bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_head(c.text, c.max_bytes), c.head) << c.text << " / " << c.max_bytes;
}

TEST(TextTest, JsonStrings) {
    const struct {
        std::string_view text;
        std::string_view json;
    } cases[] = {
        {"", R"("")"},
        {"plain \u00e9 \u2605", "\"plain \u00e9 \u2605\""},  // UTF-8 as it is
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string_view("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},  // DEL stays
    };
    for (const auto& c : cases) {
        // The "x" shows that the function appends and does not clear the string.
        std::string out = "x";
        append_json_string(c.text, out);
        EXPECT_EQ(out, "x" + std::string(c.json)) << c.text;
    }
}

TEST(TextTest, LowerCaseAndTrim) {
    EXPECT_EQ(to_lower_ascii("HTTPS://Host.EXAMPLE:443"), "https://host.example:443");
    EXPECT_EQ(to_lower_ascii("\u00c9T\u00c9 Stra\u00dfe"), "\u00c9t\u00c9 stra\u00dfe")
        << "only ASCII letters change";

    const struct {
        std::string_view text;
        std::string_view needle;
        bool found;
    } searches[] = {
        {"Errors", "ERR", true}, {"Errors", "", true},  {"", "", true},
        {"", "a", false},        {"Errors", "rs!", false}, {"\u00c9t\u00e9", "\u00e9T\u00c9", false},
    };
    for (const auto& s : searches)
        EXPECT_EQ(contains_ignoring_ascii_case(s.text, s.needle), s.found)
            << s.text << " / " << s.needle;

    EXPECT_EQ(trim(" \t\r\n\v\f token \r\n"), "token");
    EXPECT_EQ(trim("  \t "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim(" a b "), "a b");
    // A given set replaces the default one, so CR and LF stay here.
    EXPECT_EQ(trim("\t a \r\n", " \t"), "a \r\n") << "only the given characters";
}

// What a terminal would act on is shown escaped; text it shows as it is stays byte for byte.
TEST(TextTest, TerminalSafeTextEscapesControlsAndBadBytesOnly) {
    struct Case {
        std::string_view text;
        std::string_view shown;
    };
    const Case cases[] = {
        {"GET /api/orders 200 12ms", "GET /api/orders 200 12ms"},
        {"Zahlung f\u00fcr Bestellung \u2014 \u65e5\u672c \U0001F600",
         "Zahlung f\u00fcr Bestellung \u2014 \u65e5\u672c \U0001F600"},
        {"\tat com.example.Main(Main.java:12)", "\tat com.example.Main(Main.java:12)"},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"\x1b]0;pwned\x07title", "\\x1b]0;pwned\\x07title"},
        {"forbidden\r\nINFO forged line", "forbidden\\r\\nINFO forged line"},
        {std::string_view("nul\0here", 8), "nul\\x00here"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m", "c1 \\u009b31m"},  // CSI as a UTF-8 C1 control
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},         // U+00A0 is text
        {"raw \x9b and \xff", "raw \\x9b and \\xff"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"already \\x1b escaped", "already \\x1b escaped"},
    };
    for (const Case& c : cases) {
        std::string shown;
        append_terminal_safe(c.text, shown);
        EXPECT_EQ(shown, c.shown) << c.text;
        // The quick check must agree with the real conversion: it is true exactly when the output
        // differs from the input.
        EXPECT_EQ(needs_terminal_escape(c.text), c.text != c.shown) << c.text;
        // Showing it again changes nothing.
        std::string twice;
        // Backslashes are not escaped, which makes a second pass harmless. In return, the shown
        // text cannot tell an escaped byte from a literal "\x1b" in the source.
        append_terminal_safe(shown, twice);
        EXPECT_EQ(twice, shown);
    }
}

TEST(TextTest, OutsideTextIsCutAtACharacterAndCountsTheRest) {
    EXPECT_EQ(outside_text("pods is forbidden\r\n\x1b[2J"), "pods is forbidden\\r\\n\\x1b[2J");
    // The limit counts bytes of the input, and the rest is counted from where the cut really fell.
    // Below, the text has 8 bytes and the cut moves back from 4 to 3, so 5 remain.
    EXPECT_EQ(outside_text("abcdef", 4), "abcd... (2 more bytes)");
    // Not inside "\u00e9" (2 bytes) at byte 4.
    EXPECT_EQ(outside_text("abc\u00e9def", 4), "abc... (5 more bytes)");
    // 50 MiB is 52428800 bytes; 4096 are shown and 52424704 counted. Each ESC grows to the four
    // characters \x1b, so the shown part is four times the limit.
    const std::string huge(50u << 20, '\x1b');
    const std::string shown = outside_text(huge);
    const std::string rest = "... (52424704 more bytes)";
    EXPECT_EQ(shown.size(), MAX_OUTSIDE_TEXT_BYTES * 4 + rest.size());
    EXPECT_TRUE(shown.ends_with(rest));
    EXPECT_FALSE(needs_terminal_escape(shown));
}

}  // namespace
}  // namespace trelvik
