// Fatal assertions, nil-pointer checks and the signature words of the
// interpreter's records.  A broken invariant names its condition, source file
// and line on stderr and aborts the process.
#pragma once
#include <cstdint>

[[noreturn]] void kiv_assert_fail(const char* expr, const char* file, int line);
[[noreturn]] void kiv_nil_fail(const char* file, int line);

// Prints "Assertion failed: <cond>, file <file>, line <line>" and aborts.
#define KIV_ASSERT(cond) \
  ((cond) ? (void)0 : kiv_assert_fail(#cond, __FILE__, __LINE__))
// The same, reported at a position the caller passes on (a caller's file and
// line received as arguments).
#define KIV_ASSERT_AT(cond, file, line) \
  ((cond) ? (void)0 : kiv_assert_fail(#cond, (file), (line)))
// A null handle where an object is required: prints
// "Illegal nil pointer: file %s, line %d\n" and aborts.
#define KIV_NIL(p) \
  ((p) != nullptr ? (void)0 : kiv_nil_fail(__FILE__, __LINE__))

// Signature words: each record carries one while valid; every access asserts it.
constexpr uint32_t HTBL_SIGNATURE = 0x0050E8DA;
constexpr uint32_t MFIL_SIGNATURE = 1590367;
constexpr uint32_t NTBL_SIGNATURE = 0x4E54424C;  // "NTBL"
constexpr uint32_t OSEG_SIGNATURE = 0x4F534547;  // "OSEG"
constexpr uint32_t OIMG_SIGNATURE = 0x4F494D47;  // "OIMG"
constexpr uint32_t OLIB_SIGNATURE = 0x4F4C4942;  // "OLIB"
constexpr uint32_t OSET_SIGNATURE = 0x4F534554;  // "OSET"
constexpr uint32_t XCON_SIGNATURE = 0x58434F4E;  // "XCON"
constexpr uint32_t XSTK_SIGNATURE = 0x5853544B;  // "XSTK"
constexpr uint32_t SRC_SIGNATURE = 0x53524320;   // "SRC "
constexpr uint32_t DARY_SIGNATURE = 0x44415259;  // "DARY"
constexpr uint32_t TABL_SIGNATURE = 0x5441424D;
