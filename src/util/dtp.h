// The date/time parser: turns a date text typed by a user or stored in a
// value into seconds since 1970-01-01 00:00:00 UTC.
//
// Accepted: raw second counts ("i" and decimal digits, "x" and hexadecimal
// digits), an ISO 8601 form ("2006-12-20T10:30:00Z", "+01:00", or no zone for
// local time) and free forms built from a table of element parsers: day and
// month names, numeric dates with "/" or "-", times with am/pm and zone names,
// and relative offsets ("+1:30:00" is today's local midnight plus 5400 s).
//
// Times are 32-bit: a result outside the signed 32-bit range fails.
// Single-threaded: the trace flag is process-wide.
#pragma once
#include <cstdint>
#include <ctime>

constexpr int DTP_MAX_TEXT = 100;  // a text of this many characters or more is refused

// Seconds since 1970 (UTC), or -1 with platform_errno 22 (no form matched, or
// the result does not fit 32 bits) or 34 (an ISO date that does not exist).
// Success sets platform_errno to 0, so that a result of -1 can be told apart.
int32_t dtp_parse(const char* text);

// Gregorian conversion of a broken-down time read as UTC, for any year.
int64_t mkgmtime(const struct tm* tm);

// The test driver: argv[0] is the program name; the result text is valid
// until the next call.
const char* dtp_test(int argc, const char* const* argv);

// --- Test seam ----------------------------------------------------------------
// The clock that gives "now" for the free forms' default date; null restores
// time().
typedef int64_t (*dtp_clock_fn)();
void dtp_set_clock(dtp_clock_fn now);
