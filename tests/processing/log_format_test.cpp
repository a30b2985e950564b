/*
 * Feeds sample log lines to the table of formats, to SourceFormat and to the level search, and
 * checks the time, the level and the joined flag that come back. A SourceFormat stands for one log
 * read from its top: it settles on a format as lines arrive and lets continuation lines take the
 * level of the record before them. Tests that depend on this history therefore share one object
 * and feed it in order, while tests of single lines make a new one each. The file time given at
 * construction fills in a missing year or date, and tests of times set TZ before they read.
 */
#include "processing/log_format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace trelvik {
namespace {

// Sets TZ for one test and restores it after.
class ZoneForTest {
public:
    // Changes TZ for the whole process, so the object must live as long as lines are read. The old
    // value is copied before setenv, because the pointer from getenv may no longer be valid after
    // it.
    explicit ZoneForTest(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        // Tells a TZ that was unset from one set to an empty string, two states that old_ alone
        // cannot tell apart.
        had_ = std::getenv("TZ") != nullptr;
        setenv("TZ", zone, 1);
        // The C library keeps its zone rules in static state, and localtime_r need not look at TZ
        // again by itself.
        tzset();
    }
    // Runs also when a failed ASSERT leaves the test early, so the zone does not leak into the
    // next test.
    ~ZoneForTest() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

// 2027-01-10T12:00:00Z: a file written in January, so December dates are of the year before.
constexpr int64_t JANUARY_FILE = 1799582400;

std::optional<DateTime> at(const char* text) { return parse_rfc3339(text); }

struct FormatCase {
    const char* format;  // the row that reads the line first
    std::string line;
    const char* time;  // RFC 3339; null: undated
    Level level;
};

// One line of each variant of each family, read as the first line of a file in UTC.
TEST(LogFormatTest, EachFamilyReadsItsVariants) {
    ZoneForTest utc("UTC");
    const std::string long_tail(1500, 'x');
    // Some expected values need working out. An offset is subtracted: 10:00:00.123+01:00 is
    // 09:00:00.123Z, and 10:00:00.5-05:30 is 15:30:00.5Z. A syslog priority modulo 8 is its
    // severity: 34 gives 2, read as Fatal, 165 gives 5, Notice, and 11 gives 3, Error. Digits past
    // nanoseconds are cut, not rounded.
    const std::vector<FormatCase> cases = {
        // ISO 8601 / RFC 3339 in every precision, separator and zone
        {"ISO 8601", "2027-01-04T10:00:00Z GET /health 200", "2027-01-04T10:00:00Z", Level::None},
        {"ISO 8601", "2027-01-04T10:00:00.123Z INFO starting", "2027-01-04T10:00:00.123Z",
         Level::Info},
        {"ISO 8601", "2027-01-04T10:00:00.123456789Z worker=3 done",
         "2027-01-04T10:00:00.123456789Z", Level::None},
        {"ISO 8601", "2027-01-04T10:00:00.1234567891Z extra digits are cut",
         "2027-01-04T10:00:00.123456789Z", Level::None},
        {"ISO 8601", "2027-01-04 10:00:00,123 ERROR [main] c.s.OrderService - café n°42 " +
                         long_tail,
         "2027-01-04T10:00:00.123Z", Level::Error},
        {"ISO 8601", "2027-01-04 10:00:00,123 - payments.worker - WARNING - retry 3/5",
         "2027-01-04T10:00:00.123Z", Level::Warn},
        {"ISO 8601",
         "2027-01-04T10:00:00.123+01:00  INFO 4242 --- [           main] o.s.b.StartupInfoLogger"
         " : Started Application in 2.1 seconds",
         "2027-01-04T09:00:00.123Z", Level::Info},
        {"ISO 8601", "2027-01-04T10:00:00+0100 web-1 nginx[42]: started",
         "2027-01-04T09:00:00Z", Level::None},
        {"ISO 8601", "2027-01-04T10:00:00.5-05:30 x", "2027-01-04T15:30:00.5Z", Level::None},
        {"ISO 8601", "2027-01-04 10:00:00.250 +0000 UTC m=+0.1 go time", "2027-01-04T10:00:00.25Z",
         Level::None},
        {"ISO 8601", "2027-01-04 10:00:00 no zone: local time", "2027-01-04T10:00:00Z",
         Level::None},
        // after a short prefix
        {"ISO 8601", "[2027-01-04 10:00:00.250] [warn] cache miss", "2027-01-04T10:00:00.25Z",
         Level::Warn},
        {"ISO 8601", "app.log: 2027-01-04T10:00:00Z message", "2027-01-04T10:00:00Z",
         Level::None},
        {"ISO 8601", "INFO  2027-01-04 10:00:00 started", "2027-01-04T10:00:00Z", Level::Info},
        {"ISO 8601", "web-7 | 2027-01-04T10:00:00.000Z GET /", "2027-01-04T10:00:00Z",
         Level::None},
        // syslog
        {"syslog RFC 3164", "Jan  4 10:00:00 host sshd[42]: Accepted publickey for deploy",
         "2027-01-04T10:00:00Z", Level::None},
        {"syslog RFC 3164", "Jan 14 10:00:00 host kernel: [ 1.23] ERROR usb 1-1: reset",
         "2027-01-14T10:00:00Z", Level::Error},
        {"syslog RFC 5424", "<34>1 2027-01-04T10:00:00.123Z host su 42 ID47 - 'su root' failed",
         "2027-01-04T10:00:00.123Z", Level::Fatal},
        {"syslog RFC 5424", "<165>1 2027-01-04T10:00:00.003+02:00 host evntslog - ID47 - event",
         "2027-01-04T08:00:00.003Z", Level::Notice},
        {"syslog RFC 3164 with priority", "<11>Jan  4 10:00:00 host app: disk failed",
         "2027-01-04T10:00:00Z", Level::Error},
        // access and error logs
        {"access log",
         "10.0.0.1 - frank [04/Jan/2027:10:00:00 +0000] \"GET /index.html HTTP/1.1\" 200 2326 "
         "\"-\" \"Mozilla/5.0 (X11; Linux x86_64)\"",
         "2027-01-04T10:00:00Z", Level::None},
        {"access log", "2001:db8::1 - - [04/Jan/2027:10:00:00 -0700] \"POST /api HTTP/2.0\" 502 0",
         "2027-01-04T17:00:00Z", Level::None},
        {"Apache error log",
         "[Mon Jan 04 10:00:00.123456 2027] [core:error] [pid 4242:tid 140] [client "
         "10.0.0.1:5] AH00126: Invalid URI in request",
         "2027-01-04T10:00:00.123456Z", Level::Error},
        {"Apache error log", "[Mon Jan 04 10:00:00 2027] [notice] Apache/2.2 configured",
         "2027-01-04T10:00:00Z", Level::Notice},
        {"Go log", "2027/01/04 10:00:00 [error] 42#42: *1 connect() failed (111: refused)",
         "2027-01-04T10:00:00Z", Level::Error},
        // klog
        {"klog", "I0104 10:00:00.123456       1 controller.go:42] Reconciling \"default/web\"",
         "2027-01-04T10:00:00.123456Z", Level::Info},
        {"klog", "E0104 10:00:01.000001    7 reflector.go:138] Failed to watch *v1.Pod: Grüße",
         "2027-01-04T10:00:01.000001Z", Level::Error},
        {"klog", "W1231 23:59:59.999999 1 leader.go:9] lost lease", "2026-12-31T23:59:59.999999Z",
         Level::Warn},
        // the default layouts of logging libraries
        {"Ruby Logger", "E, [2027-01-04T10:00:00.123456 #4242] ERROR -- app: boom",
         "2027-01-04T10:00:00.123456Z", Level::Error},
        {"Ruby Logger", "I, [2027-01-04T10:00:00.000001 #1]  INFO -- : Completed 200 OK",
         "2027-01-04T10:00:00.000001Z", Level::Info},
        {"Go log", "2027/01/04 10:00:00 http: TLS handshake error from 10.0.0.9:5: EOF",
         "2027-01-04T10:00:00Z", Level::None},
        {"Go log", "2027/01/04 10:00:00.123456 main.go:12: started", "2027-01-04T10:00:00.123456Z",
         Level::None},
        {"logcat", "01-04 10:00:00.123  1234  5678 E ActivityManager: ANR in com.example",
         "2027-01-04T10:00:00.123Z", Level::Error},
        {"logcat", "01-04 10:00:00.456  1234  1250 I chatty  : uid=1000 expire 3 lines",
         "2027-01-04T10:00:00.456Z", Level::Info},
        // compact dates
        {"yymmdd hhmmss", "270104 100000 mysqld started", "2027-01-04T10:00:00Z", Level::None},
        {"yymmdd hh:mm:ss", "270104 10:00:00 [ERROR] InnoDB: Unable to lock ./ibdata1",
         "2027-01-04T10:00:00Z", Level::Error},
        {"yy/mm/dd", "27/01/04 10:00:00 INFO executor.Executor: Running task 1.0",
         "2027-01-04T10:00:00Z", Level::Info},
        {"yyyymmdd-hh:mm:ss:SSS", "20270104-10:00:00:123 WARN queue depth 900",
         "2027-01-04T10:00:00.123Z", Level::Warn},
        // a time of day alone: the file's date, the day before for times past its own
        {"time of day", "10:00:00.123 [main] INFO  c.s.orders.Application - Started in 3.2 s",
         "2027-01-10T10:00:00.123Z", Level::Info},
        {"time of day",
         "13:15:00.001 [http-nio-8080-exec-1] ERROR c.s.Pay - charge failed für Müller",
         "2027-01-09T13:15:00.001Z", Level::Error},
        // JSON lines
        {"JSON lines",
         R"({"level":"error","ts":1799056800.123,"caller":"main.go:42","msg":"dial failed"})",
         "2027-01-04T10:00:00.123Z", Level::Error},
        {"JSON lines", R"({"time":"2027-01-04T10:00:00.123+01:00","level":"warning","msg":"slow"})",
         "2027-01-04T09:00:00.123Z", Level::Warn},
        {"JSON lines", R"({"level":30,"time":1799056800123,"pid":42,"hostname":"web","msg":"ok"})",
         "2027-01-04T10:00:00.123Z", Level::Info},
        {"JSON lines",
         R"({"name":"api","pid":1,"level":50,"msg":"x","time":"2027-01-04T10:00:00.000Z","v":0})",
         "2027-01-04T10:00:00Z", Level::Error},
        {"JSON lines", R"({"@timestamp":"2027-01-04T10:00:00.000Z","log.level":"info","m":"é"})",
         "2027-01-04T10:00:00Z", Level::Info},
        {"JSON lines", R"({"timestamp":"2027-01-04 10:00:00","severity":"ERROR","message":"x"})",
         "2027-01-04T10:00:00Z", Level::Error},
        {"JSON lines", R"({"t":1799056800000000001,"lvl":"debug","msg":"nanoseconds"})",
         "2027-01-04T10:00:00.000000001Z", Level::Debug},
        {"JSON lines",
         R"({"ctx":{"time":"2000-01-01T00:00:00Z","level":"fatal"},"date":"2027-01-04T10:00:00Z"})",
         "2027-01-04T10:00:00Z", Level::None},
        {"JSON lines", R"({"msg":"a \"time\": \"2000\" in text","ts":1799056800,"level":"INFO"})",
         "2027-01-04T10:00:00Z", Level::Info},
        // logfmt
        {"logfmt", R"(time=2027-01-04T10:00:00Z level=warn msg="disk 91% full")",
         "2027-01-04T10:00:00Z", Level::Warn},
        {"logfmt",
         R"(ts=2027-01-04T10:00:00.123456Z caller=main.go:12 level=error err="connection refused")",
         "2027-01-04T10:00:00.123456Z", Level::Error},
        {"logfmt", "level=info ts=1799056800.5 msg=ready", "2027-01-04T10:00:00.5Z", Level::Info},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A file time of 12:00 on 10 January places a bare time of day: 10:00:00.123 is not past
        // it and stays on the 10th, while 13:15:00.001 is and moves to the 9th. The klog date 1231
        // has a month past January and so falls in 2026.
        TimeContext context(JANUARY_FILE);
        const LogFormat* first = nullptr;
        // Stops at the first row that matches, so the order of the table is tested too: it decides
        // when a line suits more than one row.
        for (const LogFormat& format : log_formats()) {
            if (read_with_format(format, c.line, context).matched) {
                first = &format;
                break;
            }
        }
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->name, c.format);
        // A new source per case, so that the line is the first it sees and no earlier record or
        // chosen format helps.
        SourceFormat source(JANUARY_FILE);
        const LineRead read = source.read(c.line);
        // Epoch numbers in JSON come in several units, and their size tells them apart:
        // 1799056800.123 is seconds, 1799056800123 milliseconds and 1799056800000000001
        // nanoseconds, all on 2027-01-04 at 10:00. Only fields of the outer object count: the time
        // inside ctx is passed over for the outer date, and an escaped "time" inside msg is plain
        // text.
        EXPECT_EQ(read.time, at(c.time));
        // Numeric levels are read as well, 30 as Info and 50 as Error. Where only a nested object
        // has a level, as with ctx, the line has none.
        EXPECT_EQ(read.level, c.level);
        EXPECT_FALSE(read.joined);
    }
}

// Lines shaped like a format but holding no real date are undated, never guessed; so are
// binary and random text.
TEST(LogFormatTest, ImpossibleDatesAndNoiseAreUndated) {
    ZoneForTest utc("UTC");
    // Many of these have the right shape but a value out of range, such as month 13 or day 30 in
    // February; others break the shape by one character. In the binary line, "\x7f" and "ELF" are
    // two literals because E is a hex digit and would be read as part of the escape.
    const std::vector<std::string> lines = {
        "2027-13-04 10:00:00 month 13",
        "2027-02-30T10:00:00Z the 30th of February",
        "2027-02-29T10:00:00Z not a leap year",
        "2027-01-04 25:00:00 hour 25",
        "2027-01-04T10:61:00Z minute 61",
        "2027-01-04T10:00 no seconds",
        "2027-01-04T10:00:0",
        "2027-01-04_10:00:00 another separator",
        "2027-01-04T10:00-00 a dash for a colon",
        "2027-0a-04T10:00:00Z a letter in the month",
        "2027-01-04T1 :00:00Z a blank in the hour",
        "-027-01-04T10:00:00Z a sign in the year",
        "Feb 30 10:00:00 host app: no such day",
        "10.0.0.1 - - [04/Foo/2027:10:00:00 +0000] \"GET / HTTP/1.1\" 200 1",
        "I1304 10:00:00.000000 1 x.go:1] month 13",
        R"({"time":"2027-01-32T00:00:00Z","level":"info"})",
        std::string("\x7f" "ELF\x02\x01\x01\xef\xbf\xbd\xef\xbf\xbd 1234-56", 20),
        "q8#k2 0912 zz:yy 77-88-99 ::: [[[ 2027",
        "",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        SourceFormat source(JANUARY_FILE);
        EXPECT_FALSE(source.read(line).time);
    }
    // The counterpart to 2027-02-29 above: the same day is accepted in 2028, so the year decides
    // and not just the range of the day.
    SourceFormat leap(JANUARY_FILE);
    EXPECT_EQ(leap.read("2028-02-29T10:00:00Z a leap year").time, at("2028-02-29T10:00:00Z"));
}

// A time without a zone is local time as TZ says, summer time included; a written zone wins.
TEST(LogFormatTest, TimesWithoutAZoneAreLocal) {
    // Berlin is one hour ahead of UTC in winter and two in summer, so neither a fixed offset nor
    // plain UTC would pass.
    ZoneForTest berlin("Europe/Berlin");
    // The syslog line needs two rules at once: July is past the file's month, so the year is 2026,
    // and the summer offset turns 10:00 into 08:00Z. A bare epoch number is already absolute, so
    // 1799056800 stays 10:00Z in this zone.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"2027-01-04 10:00:00,000 INFO winter", "2027-01-04T09:00:00Z"},
        {"2027-07-04 10:00:00,000 INFO summer", "2027-07-04T08:00:00Z"},
        {"2027-07-04T10:00:00Z INFO a zone is kept", "2027-07-04T10:00:00Z"},
        {"2027-07-04T10:00:00+05:00 INFO an offset is kept", "2027-07-04T05:00:00Z"},
        {"Jul  4 10:00:00 host app: syslog", "2026-07-04T08:00:00Z"},
        {R"({"time":"2027-01-04T10:00:00","level":"info"})", "2027-01-04T09:00:00Z"},
        {R"({"time":1799056800,"level":"info"})", "2027-01-04T10:00:00Z"},
    };
    for (const auto& [line, time] : cases) {
        SCOPED_TRACE(line);
        SourceFormat source(JANUARY_FILE);
        EXPECT_EQ(source.read(line).time, at(time));
    }
}

// Dates without a year take the file's, and the year before for months past the file's
// month: a log that crossed New Year stays in order.
TEST(LogFormatTest, AYearlessLogThatCrossesNewYearStaysInOrder) {
    ZoneForTest utc("UTC");
    // One source reads the four lines, as one file would be read. Month 12 is past the file's
    // month 1 and gets 2026; month 1 is not and gets 2027, even at 11:59:59 on the 10th, one
    // second before the file's own time.
    SourceFormat syslog(JANUARY_FILE);
    const char* lines[] = {"Dec 31 23:59:58 host app[1]: last of the year",
                           "Dec 31 23:59:59 host app[1]: almost",
                           "Jan  1 00:00:00 host app[1]: happy new year",
                           "Jan 10 11:59:59 host app[1]: written just before the file's time"};
    const char* times[] = {"2026-12-31T23:59:58Z", "2026-12-31T23:59:59Z", "2027-01-01T00:00:00Z",
                           "2027-01-10T11:59:59Z"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(syslog.read(lines[i]).time, at(times[i])) << lines[i];
    SourceFormat klog(JANUARY_FILE);
    EXPECT_EQ(klog.read("I1231 23:59:59.000000 1 a.go:1] x").time, at("2026-12-31T23:59:59Z"));
    EXPECT_EQ(klog.read("I0101 00:00:01.000000 1 a.go:1] y").time, at("2027-01-01T00:00:01Z"));
}

// The format that reads most of the first lines becomes the file's; a few lines of another
// shape among them are still read; a stack trace's lines join their record.
TEST(LogFormatTest, AFileIsReadByTheFormatOfMostOfItsFirstLines) {
    ZoneForTest utc("UTC");
    SourceFormat source(JANUARY_FILE);
    std::vector<LineRead> reads;
    // A lone klog line at the top must not fix the format: 21 ISO 8601 lines follow and outweigh
    // it.
    reads.push_back(source.read("I0104 09:59:59.000000 1 main.go:1] started by klog first"));
    reads.push_back(source.read("2027-01-04 10:00:00,001 ERROR [main] c.s.Pay - charge failed"));
    reads.push_back(source.read("java.lang.IllegalStateException: gateway unavailable"));
    reads.push_back(source.read("\tat com.shop.pay.Gateway.charge(Gateway.java:88)"));
    reads.push_back(source.read("Caused by: java.net.SocketTimeoutException: Read timed out"));
    for (int i = 0; i < 20; ++i)
        reads.push_back(source.read("2027-01-04 10:00:01,000 INFO [main] c.s.Api - GET /orders"));
    ASSERT_NE(source.format(), nullptr);
    EXPECT_EQ(source.format()->name, "ISO 8601");
    // The klog line still has its date, since its result was returned before the later lines
    // decided the format.
    EXPECT_EQ(reads[0].time, at("2027-01-04T09:59:59Z"));
    EXPECT_EQ(reads[0].level, Level::Info);
    EXPECT_EQ(reads[1].level, Level::Error);
    // Reads 2 to 4 are the stack trace. These lines have no date and no level word of their own;
    // they are marked joined, keep the time empty and take Error from reads[1].
    for (int i = 2; i <= 4; ++i) {
        EXPECT_TRUE(reads[i].joined) << i;
        EXPECT_FALSE(reads[i].time) << i;
        EXPECT_EQ(reads[i].level, Level::Error) << i;
    }
    EXPECT_EQ(reads.back().level, Level::Info);
    // A Python traceback after the format was chosen joins its record too.
    EXPECT_EQ(source.read("2027-01-04 10:00:02,000 - api - CRITICAL - crashed").level,
              Level::Fatal);
    // None of these lines has a date and only the middle one is indented, so joining cannot rest
    // on indentation alone. CRITICAL was read as Fatal, and they take that level.
    for (const char* line : {"Traceback (most recent call last):", "  File \"app.py\", line 3",
                             "ZeroDivisionError: division by zero"}) {
        const LineRead read = source.read(line);
        EXPECT_TRUE(read.joined) << line;
        EXPECT_EQ(read.level, Level::Fatal) << line;
    }
}

// A service upgraded half-way through its log writes another format: both are read.
TEST(LogFormatTest, AFormatThatChangesHalfWayIsReadByBoth) {
    ZoneForTest utc("UTC");
    SourceFormat source(JANUARY_FILE);
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(source.read("2027-01-04 10:00:00,000 INFO [main] old version").time);
    EXPECT_EQ(source.format()->name, "ISO 8601");
    // has_value() adds 1 for a dated line and 0 otherwise. The limit of 90 in 100 leaves room for
    // the lines read before the source gives up the old format.
    size_t dated = 0;
    for (int i = 0; i < 100; ++i)
        dated += source
                     .read(R"({"ts":1799056900,"level":"error","msg":"new version, JSON now"})")
                     .time.has_value();
    EXPECT_EQ(source.format()->name, "JSON lines");
    EXPECT_GE(dated, 90u);  // the first few are taken for a record's continuation
    // Noise after it stays undated, and the table is tried again less and less often.
    for (int i = 0; i < 10000; ++i) EXPECT_FALSE(source.read("\x01\x02 random 12 34").time);
    EXPECT_EQ(source.format()->name, "JSON lines");
}

TEST(LogFormatTest, LevelsOfTextWithoutAFormat) {
    // A level counts by its form: an upper-case whole word, a word in brackets, or the value of a
    // level or severity field. Hence ERROR:root gives Error but ERRORS=3 does not, and [trace] and
    // level=debug count in lower case while a bare error does not. Blanks before a JSON object do
    // no harm.
    const std::vector<std::pair<std::string, Level>> cases = {
        {"ERROR:root:something broke", Level::Error},
        {"[WARN] low disk", Level::Warn},
        {R"({"level":"fatal","msg":"bye"})", Level::Fatal},
        {R"(  {"severity":"NOTICE","msg":"x"})", Level::Notice},
        {"msg=hi level=debug", Level::Debug},
        {"an error in lower case is a word, not a level", Level::None},
        {"ERRORS=3 is not a level word", Level::None},
        {"Failed to connect: error", Level::None},
        {"[trace] entering", Level::Trace},
    };
    for (const auto& [line, level] : cases) EXPECT_EQ(level_of_text(line), level) << line;
}

// A pod line's level comes from its content; a stack trace's indented lines keep the level of
// the line before them.
TEST(LogFormatTest, PodContentGivesTheLevel) {
    SourceFormat source;
    const std::vector<std::pair<std::string, Level>> lines = {
        {"ERROR payment declined order=1038 reason=\"card expired\"", Level::Error},
        {"    at com.shop.checkout.PaymentService.charge(PaymentService.java:61)", Level::Error},
        {"Caused by: java.net.SocketTimeoutException: Read timed out", Level::Error},
        {"INFO request handled path=/api/v1/orders/1035 took=35ms", Level::Info},
        {R"({"level":"warn","msg":"slow upstream","latency_ms":812})", Level::Warn},
        {"I0104 10:00:00.123456       1 controller.go:42] Reconciling", Level::Info},
        {"E0104 10:00:01.000001    7 reflector.go:138] Failed to watch", Level::Error},
        {"plain text, no level", Level::None},
    };
    for (const auto& [line, level] : lines) EXPECT_EQ(source.read_level(line), level) << line;
}

}  // namespace
}  // namespace trelvik
