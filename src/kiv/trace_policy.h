// What a call trace may show of a call: whether the call appears at all,
// and whether its arguments and result must be masked because they carry
// secrets (passwords, keys, tokens).  Every trace writer (interpreted
// calls, remote calls, native calls, methods) asks here, so the list of
// sensitive names is kept in one place.  Masked values print as "***".
//
// Native calls are asked for with the module name "C" and the builtin's
// function name.
#pragma once
#include <string_view>

#include "kiv/dval.h"

constexpr char TRACE_MASK[] = "***";
// Module name under which native calls are traced.
constexpr char TRACE_NATIVE_MODULE[] = "C";

struct trace_policy {
  bool trace;        // the call may appear in a trace
  bool mask_args;    // arguments other than numbers are shown as "***"
  bool hide_result;  // the result is not shown
};

// The policy for a call of function func of module module.
trace_policy trace_policy_of(std::string_view module, std::string_view func);
// Nonzero when the name (a function, or "module:function") is on the list
// of names that carry secrets, or contains "password", "passwd", "token" or
// "secret" in any case.
int trace_name_sensitive(std::string_view name);

// A masked call hands its secrets to the calls it makes: while one runs,
// every traced call is masked too.  trace_mask_enter marks the start of a
// call (1 when the call is masked and was counted, else 0); each counted
// start is ended with trace_mask_leave.
int trace_mask_enter(std::string_view module, std::string_view func);
void trace_mask_leave();

// The cell a trace shows for an argument under the policy: the cell itself,
// or, when arguments are masked and the value is not a number, a string
// cell holding "***" (static; valid until the next call).  Generic cells
// stay generic.
const dval* trace_shown_arg(const trace_policy& p, const dval* cell);
