// The line profiler: counts, per source file and line, how often the
// executor enters a line (exact mode) or where it was when a tick of the
// sampling thread came (sampling mode), and prints the counts as a
// histogram with bars and percentages.
//
// Modes of exec_start_profile(n): n = 0 exact; n < 0 sampling, with a thread
// that adds one tick every |n| milliseconds; n > 0 counting, which records
// the ticks of a sampling thread still running and has no tick source of
// its own.
//
// Counts live in the profile pool (prof_mtxid): a table keyed by source file
// name whose values are histograms, arrays of 32-bit counters indexed by line
// with the capacity in element 0 (100 at creation, grown by 100).
//
// Everything runs on the interpreter's thread except the sampling thread,
// which only sleeps, counts ticks and reads the on flag.
#pragma once
#include <cstdint>
#include <cstdio>

#include "util/mtx.h"

struct xcon;
struct INST;

constexpr int32_t PROF_HIST_CHUNK = 100;  // counters a histogram starts with and grows by
constexpr int PROF_BAR_WIDTH = 80;        // stars of the largest count

// --- Switches (the bodies of the kivlib profile builtins) ------------------------
void exec_start_profile(int n);
// Off; a sampling thread ends (and is joined) now.
void exec_stop_profile();
// Drops every count (the profile pool is closed); nothing when none is open.
void exec_clear_profile();
// Prints "Source file: %s\n" and, per counted line, " %4d: " with a bar of
// stars and " (%d: %3.2f)\n"; nothing when no counts exist.  The int is
// ignored.
void exec_dump_profile(int ignored, FILE* out);

// --- Hooks of the dispatch loop --------------------------------------------------------
int exec_profile_on();
// Counts the instruction at the context's pc.
void exec_profile_tick(xcon* x);
// Before and after each instruction of a run (balanced: before an FRET no
// after follows, so none is expected), and at a call.
void exec_profile_before(xcon* x);
void exec_profile_after(xcon* x, const INST* inst);
void exec_profile_call();

// --- Views for tests and diagnostics ------------------------------------------------------
mtxid exec_profile_pool();  // prof_mtxid
// The count of a line, 0 when none.
uint32_t exec_profile_count(const char* file, int32_t line);
// Ticks counted by the sampling thread since the loop last took them.
int32_t exec_profile_ticks();
// Whether a sampling thread runs.
int exec_profile_sampling();
