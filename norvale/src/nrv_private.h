// Hooks shared by the units of the layer; not for callers outside it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// A broken invariant: prints its condition, file and line, then aborts.
[[noreturn]] void nrv_assert_fail(const char* cond, const char* file, int line);
#define NRV_ASSERT(cond) ((cond) ? (void)0 : nrv_assert_fail(#cond, __FILE__, __LINE__))

// Signals: the interruption counter raised by deliveries with
// NRV_SA_INTERRUPT, cleared by each wait that honours it.
void nrv_interrupt_clear();
bool nrv_interrupted();

// Processes: the child poll of nrv_DeliverSignals.  Looks at the next
// running child round the table; when it has ended, marks it exited and
// raises signal 23 (returns 1).
int nrv_proc_poll_child();

// Command lines: splits a line by the Windows rules into whole words (the
// program name first).  No limit on length or count.
void nrv_split_cmdline(std::string_view line, std::vector<std::string>& words);

// Debug log: a command line as the log shows it, with the values that
// secret_shown_arg masks replaced (the line rebuilt from its words then).
std::string nrv_log_shown_line(const char* line);

// The program's own file in Windows form ("./UNKNOWN.EXE" when unknown).
std::string nrv_module_file();
