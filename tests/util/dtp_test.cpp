/*
 * Tests the date parser dtp_parse, the UTC conversion mkgmtime and the command-style driver
 * dtp_test. The fixture fixes the zone to UTC and the clock to kNow, which makes texts such as
 * "12pm" or "+90" give the same result on any day. One table is run under two zones; further tests
 * capture standard output to follow the parser's trace or the driver's listing. Zone and trace
 * switch are process-wide, so a test that changes them affects whatever runs after it in the same
 * process.
 */
#include "util/dtp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "util/mfil.h"

namespace {

// 2006-12-20 15:00:00 UTC: the same calendar day in UTC and in New York.
constexpr int64_t kNow = 1166626800;
int64_t fixed_now() { return kNow; }

// New York's rules without a time-zone database.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

void set_tz(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

class Dtp : public ::testing::Test {
 protected:
  void SetUp() override {
    set_tz("UTC");
    dtp_set_clock(fixed_now);
  }
  void TearDown() override { dtp_set_clock(nullptr); }
};

struct Outcome {
  int64_t value;  // the result, or -1
  int err;        // platform_errno afterwards
};

Outcome parse(const char* text) {
  // No row expects 12345, so an err of 0 proves that dtp_parse itself cleared errno. That matters
  // because "xffffffff" validly gives -1, and errno alone tells it from a failure.
  errno = 12345;
  int32_t r = dtp_parse(text);
  return {r, errno};
}

constexpr int E22 = 22, E34 = 34;
// 22 stands for text that fits no form or lies outside 32 bits, and 34 for ISO texts whose fields
// name no real date or local time. The free form "2/30/2006" fails with 22.
const Outcome kBad = {-1, E22};
const Outcome kNoDate = {-1, E34};

// One text under two zones.
struct DateRow {
  const char* text;
  Outcome utc;
  Outcome new_york;
};

// Midnight of 2006-12-20 is 1166572800 in UTC and 18000 more in New York, five hours behind.
// "10:30pm est" adds 81000 for the time and 18000 for its zone, giving 1166671800 in both columns,
// since a named zone overrides the local one. In July the columns differ by 14400 only.
// "-1:00:00:00" counts days first and goes back 86400 seconds from local midnight.
const DateRow kDateTable[] = {
    // Raw second counts.
    {"i1234567890", {1234567890, 0}, {1234567890, 0}},
    {"x1F", {31, 0}, {31, 0}},
    {"xffffffff", {-1, 0}, {-1, 0}},  // the 32-bit pattern of -1
    {"i12a", kBad, kBad},
    {"i2147483648", kBad, kBad},
    {"x100000000", kBad, kBad},
    // ISO 8601: a zone is read as such in either local zone.
    {"2006-12-20T10:30:00Z", {1166610600, 0}, {1166610600, 0}},
    {"2006-12-20T10:30:00+01:00", {1166607000, 0}, {1166607000, 0}},
    {"2006-12-20T10:30:00-0130", {1166616000, 0}, {1166616000, 0}},
    {"  2006-12-20 T 10:30:00 Z  ", {1166610600, 0}, {1166610600, 0}},
    {"2006-02-30T00:00:00Z", kNoDate, kNoDate},
    {"2006-12-20T24:00:00Z", kNoDate, kNoDate},
    {"1968-06-01T00:00:00Z", {-50025600, 0}, {-50025600, 0}},
    {"1901-12-13T20:45:52Z", {INT32_MIN, 0}, {INT32_MIN, 0}},
    {"2038-01-19T03:14:08Z", kBad, kBad},
    // The New York spring gap: a valid instant with Z, no such local time.
    {"2024-03-10T02:30:00Z", {1710037800, 0}, {1710037800, 0}},
    {"2024-03-10T02:30:00", {1710037800, 0}, kNoDate},
    {"2006-12-20T10:30:00", {1166610600, 0}, {1166628600, 0}},
    // Free forms: local midnight of one day.
    {"12/20/2006", {1166572800, 0}, {1166590800, 0}},
    {"2006/12/20", {1166572800, 0}, {1166590800, 0}},
    {"20-dec-2006", {1166572800, 0}, {1166590800, 0}},
    {"dec 20, 2006", {1166572800, 0}, {1166590800, 0}},
    {"DEC 20, 2006", {1166572800, 0}, {1166590800, 0}},
    {"2006-12-20", {1166572800, 0}, {1166590800, 0}},
    {"Wednesday, December 20, 2006", {1166572800, 0}, {1166590800, 0}},
    {"tue dec 20 2006", {1166572800, 0}, {1166590800, 0}},  // the day name is not checked
    {"12/20-2006", kBad, kBad},
    {"12/20/69", {-1036800, 0}, {-1018800, 0}},
    {"12/20/68", kBad, kBad},    // 2068 lies beyond 32 bits
    {"12/20/1900", kBad, kBad},  // so does 1900
    {"2/30/2006", kBad, kBad},
    // Dates with times, and the text of ctime.
    {"Wed Dec 20 10:30:00 2006", {1166610600, 0}, {1166628600, 0}},
    {"Wed Dec 20 10:30:00 2006\n", {1166610600, 0}, {1166628600, 0}},
    {"20 december 2006 10:30", {1166610600, 0}, {1166628600, 0}},
    {"7/4/2006 12:00", {1152014400, 0}, {1152028800, 0}},  // daylight saving in New York
    {"Jul 4 12:00:00 2006 pdt", {1152039600, 0}, {1152039600, 0}},
    // Times of today (the injected clock's day).
    {"10:30pm est", {1166671800, 0}, {1166671800, 0}},
    {"10:30PM EST", {1166671800, 0}, {1166671800, 0}},
    {"13:00pm", kBad, kBad},
    {"12pm", {1166616000, 0}, {1166634000, 0}},
    {"12:00am", {1166572800, 0}, {1166590800, 0}},
    {"10:30:15", {1166610615, 0}, {1166628615, 0}},
    // Relative to today's local midnight.
    {"+1:30:00", {1166578200, 0}, {1166596200, 0}},
    {"-1:00:00:00", {1166486400, 0}, {1166504400, 0}},
    {"+90", {1166572890, 0}, {1166590890, 0}},
    // No form.
    {"", kBad, kBad},
    {"i", kBad, kBad},
    {"tomorrow", kBad, kBad},
    {"12/20/2006 junk", kBad, kBad},
};

void check_table(bool new_york) {
  // The zone must already match the chosen column; the function does not set it.
  for (const DateRow& row : kDateTable) {
    Outcome want = new_york ? row.new_york : row.utc;
    Outcome got = parse(row.text);
    EXPECT_EQ(got.value, want.value) << '"' << row.text << '"';
    EXPECT_EQ(got.err, want.err) << '"' << row.text << '"';
  }
}

TEST_F(Dtp, DateTableUtc) { check_table(false); }

TEST_F(Dtp, DateTableNewYork) {
  set_tz(kNewYork);
  check_table(true);
}

TEST_F(Dtp, TextLengthLimit) {
  std::string text = "12/20/2006";
  // Padding with blanks changes the length but not the date. The first text leaves room for its
  // terminator within DTP_MAX_TEXT, and one more blank is refused with 22.
  text.resize(DTP_MAX_TEXT - 1, ' ');
  EXPECT_EQ(parse(text.c_str()).value, 1166572800);
  text += ' ';
  Outcome got = parse(text.c_str());
  EXPECT_EQ(got.value, -1);
  EXPECT_EQ(got.err, E22);
  EXPECT_EQ(parse(nullptr).err, E22);
}

TEST_F(Dtp, HugeNumbersFailWithoutOverflow) {
  // Each number is too large for 64 bits, so an accumulator that wrapped could end up looking like
  // a valid value.
  for (const char* text : {"+99999999999999999999999", "12/20/99999999999999999999",
                           "i99999999999999999999999999", "x123456789abcdef0123"}) {
    Outcome got = parse(text);
    EXPECT_EQ(got.value, -1) << text;
    EXPECT_EQ(got.err, E22) << text;
  }
}

TEST(DtpMkgmtime, MatchesTheCalendarForEveryYear) {
  struct tm tm = {};
  tm.tm_year = 68;
  tm.tm_mon = 5;
  tm.tm_mday = 1;
  // 1968-06-01 lies 579 days before 1970, and 579 * 86400 is 50025600. The leap day of 1968 is
  // already past and must not be counted.
  EXPECT_EQ(mkgmtime(&tm), -50025600);
  // Against the run-time library's own UTC conversion, 1600 to 2400.
  for (int year = 1600; year <= 2400; year += 7) {
    // January and February fall before the leap day, March and December after it. Steps of 7 years
    // reach 1600, a leap year, as well as 2300, which is none.
    for (int mon : {0, 1, 2, 11}) {
      struct tm t = {};
      t.tm_year = year - 1900;
      t.tm_mon = mon;
      t.tm_mday = mon == 1 ? 28 : 31;
      t.tm_hour = 23;
      t.tm_min = 59;
      t.tm_sec = 58;
      // timegm may normalise the structure it is given, so it works on a copy.
      struct tm copy = t;
      EXPECT_EQ(mkgmtime(&t), int64_t(timegm(&copy))) << year << "-" << mon + 1;
    }
  }
}

// "-d" toggles the trace, hence the same call before and after the parse. A caller that left it on
// would turn the next traced call into one without output.
std::string traced(const char* text) {
  const char* on[] = {"dtptest", "-d"};
  EXPECT_STREQ(dtp_test(2, on), "");
  Capture out(1);
  dtp_parse(text);
  std::string s = out.take();
  EXPECT_STREQ(dtp_test(2, on), "");  // off again
  return s;
}

TEST_F(Dtp, TraceShowsTheTwoDigitYears) {
  // Two-digit years up to 68 belong to 20xx and 69 starts 19xx. The parse of "12/20/68" itself
  // fails as beyond 32 bits, so just the trace can show which century was chosen.
  EXPECT_NE(traced("12/20/68").find("Before mktime, 2068/12/20 00:00:00 dst=-1\n"),
            std::string::npos);
  EXPECT_NE(traced("12/20/69").find("Before mktime, 1969/12/20 00:00:00 dst=-1\n"),
            std::string::npos);
  EXPECT_NE(traced("12/20/1900").find("Before mktime, 1900/12/20 00:00:00 dst=-1\n"),
            std::string::npos);
}

TEST_F(Dtp, TraceOfFormatsAndElements) {
  std::string s = traced("12/20/2006");
  // rfind from position 0 tests that the trace begins with this text.
  EXPECT_EQ(s.rfind("checking 12/20/2006 for ISO format\nformat: 1\n    missed: dayow\n", 0), 0u)
      << s;
  EXPECT_NE(s.find("  datey format: 1\n    matched: month\n    matched: sep\n    matched: day\n"
                   "    matched: prevsep\n    matched: year\n  matched: datey\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("format: 7\n"), std::string::npos);
  EXPECT_EQ(s.find("format: 8\n"), std::string::npos);  // the search stopped at 7

  s = traced("2006-12-20T10:30:00Z");
  EXPECT_NE(s.find("matched for ISO 2006-12-20T10:30:00 tzcorr=0\n"), std::string::npos) << s;
  // 36 years of 365 days make 1135296000 seconds, and the nine leap days from 1972 to 2004 add
  // 777600. The 334 days before December add 28857600; 19 days and 10:30 hours add the remaining
  // 1679400, which gives 1166610600.
  EXPECT_NE(s.find("year2seconds(36) = 1135296000 before leap adjustment\n"
                   "year2seconds(36) = 1136073600\n"
                   "month2seconds(11,0) = 28857600\n"
                   "mkgmtime for 2006-12-20T10:30:00 returns 1166610600\n"),
            std::string::npos)
      << s;
  EXPECT_NE(traced("10:30pm est").find("Entered timezone = 18000\n"), std::string::npos);
  // A text without a zone is converted by mktime, so mkgmtime leaves no line in the trace.
  EXPECT_EQ(traced("12/20/2006").find("year2seconds"), std::string::npos);
}

TEST_F(Dtp, FailedSubFormatLeavesNothingBehind) {
  // The first relative list reads "+1:30:00" as one day and 30 hours before
  // it fails; the list that matches must not see those.
  std::string s = traced("+1:30:00");
  EXPECT_NE(s.find("  reltime format: 1\n    matched: plusminus\n    matched: days\n"),
            std::string::npos);
  // One and a half hours are 5400 seconds. A day left over from the failed list would add 86400.
  EXPECT_EQ(parse("+1:30:00").value, 1166572800 + 5400);
}

std::string run_test(std::vector<const char*> args) {
  args.insert(args.begin(), "dtptest");
  return dtp_test(int(args.size()), args.data());
}

TEST_F(Dtp, TestDriverSingleTexts) {
  EXPECT_EQ(run_test({}), "No interactive test support in this build");
  EXPECT_EQ(run_test({"-"}), "No interactive test support in this build");
  EXPECT_EQ(run_test({"-t", "12/20/2006"}), "Wed Dec 20 00:00:00 2006\n");
  EXPECT_EQ(run_test({"-t", "no date"}), "*** input error");
  EXPECT_EQ(run_test({"-t", "2006-02-30T00:00:00Z"}), "*** date out of range");
  // A time before 1970 cannot be converted to text.
  errno = 0;
  // x80000000 is the smallest 32-bit value and parses well, so the empty answer and the 22 come
  // from turning it into text.
  EXPECT_EQ(run_test({"-t", "x80000000"}), "");
  EXPECT_EQ(errno, E22);
}

TEST_F(Dtp, TestDriverLoop) {
  EXPECT_EQ(run_test({"-l", "0", "400000000", "99991"}), "Passed looptest");
  {
    Capture out(1);
    // A negative increment steps by its magnitude and prints each value in hex: 0, then e10 for
    // 3600. The end value 7200 is not visited.
    EXPECT_EQ(run_test({"-l", "0", "7200", "-3600"}), "Passed looptest");
    EXPECT_EQ(out.take(),
              "00000000  Thu Jan  1 00:00:00 1970\n00000e10  Thu Jan  1 01:00:00 1970\n");
  }
  set_tz(kNewYork);  // a summer's worth, away from the autumn's repeated hour
  // In the repeated hour a local time without a zone names two instants, so text and seconds would
  // not convert back reliably. This range ends in September.
  EXPECT_EQ(run_test({"-l", "1152014400", "1159000000", "3599"}), "Passed looptest");
}

TEST_F(Dtp, TestDriverLoopUsage) {
  const std::string usage = "Usage: dtptest [-l start end incr]|[file]\n";
  // In turn: no numbers, no increment, an increment that is not a number, one of zero, which would
  // never reach the end, and one argument too many.
  for (std::vector<const char*> args : std::vector<std::vector<const char*>>{
           {"-l"}, {"-l", "0", "10"}, {"-l", "0", "10", "x"}, {"-l", "0", "10", "0"},
           {"-l", "0", "10", "1", "2"}}) {
    Capture out(1);
    EXPECT_EQ(run_test(args), "Failed looptest");
    EXPECT_EQ(out.take(), usage);
  }
}

// What the file test prints for one line: the text right-aligned in 31
// places, a colon, a tab and the outcome.
std::string file_line(const std::string& text, const char* outcome) {
  // The text may have at most 31 characters, or the unsigned subtraction wraps. "12/20/2006" gets
  // 21 blanks.
  return std::string(31 - text.size(), ' ') + text + ":\t" + outcome;
}

TEST_F(Dtp, TestDriverFile) {
  const char* name = "$_754_$dates";
  const std::string text =
      "# comment\r\n"
      "12/20/2006\r\n"
      "no date\n"
      "2006-02-30T00:00:00Z\n"
      "dec 20, 2006";  // the last line has no newline
  ASSERT_EQ(mfil_write_memfile(name, text.data(), uint32_t(text.size())), 1);
  Capture out(1);
  EXPECT_EQ(run_test({name}), "");
  // The comment line yields no output, and "\r\n" is stripped just like "\n". A bad line gives its
  // own outcome and the reading goes on.
  EXPECT_EQ(out.take(), file_line("12/20/2006", "Wed Dec 20 00:00:00 2006\n") +
                            file_line("no date", "*** input error\n") +
                            file_line("2006-02-30T00:00:00Z", "*** date out of range\n") +
                            file_line("dec 20, 2006", "Wed Dec 20 00:00:00 2006\n"));
}

TEST_F(Dtp, TestDriverFileStopsAtQ) {
  const char* name = "$_754_$q";
  const std::string text = "x10\nquit\nx20\n";
  ASSERT_EQ(mfil_write_memfile(name, text.data(), uint32_t(text.size())), 1);
  Capture out(1);
  EXPECT_EQ(run_test({name}), "");
  // "quit" ends the reading, so x20 leaves no line. x10 is hexadecimal for 16 seconds.
  EXPECT_EQ(out.take(), file_line("x10", "Thu Jan  1 00:00:16 1970\n"));
}

TEST_F(Dtp, TestDriverMissingFile) {
  // Keeps standard error out of the test's output; its content is not checked.
  Capture err(2);
  EXPECT_EQ(run_test({"$_754_$absent"}), "Cannot open file");
}

TEST_F(Dtp, DebugEnvironmentTurnsTheTraceOn) {
  setenv("ZEP_DTP_DEBUG", "1", 1);
  run_test({"-t", "x1"});  // the trace is on from here on
  // Removing the variable does not stop the trace, which stays on for later dtp_parse calls in
  // this process.
  unsetenv("ZEP_DTP_DEBUG");
  Capture out(1);
  dtp_parse("12/20/2006");
  EXPECT_NE(out.take().find("format: 1\n"), std::string::npos);
}

}  // namespace
