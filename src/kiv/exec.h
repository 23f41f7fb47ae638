// Where the exec_ functions are declared, by group; include the header a
// unit uses, or this one for all of them.
//
//   kiv/xcon.h          contexts, the dispatch loop, calls, links, modules
//                       and the abort message (exec_run, exec_call, ...)
//   kiv/exec_operand.h  operand decoding and scratch cells (exec_decode, ...)
//   kiv/exec_refs.h     pointers and the reference registry (exec_push_ref, ...)
//   kiv/exec_hooks.h    the trace hooks and the native-call and remote-call
//                       ports (exec_set_trace_hooks, exec_set_rfc_port, ...)
//   kiv/trace.h         the call trace (exec_trace_*, exec_start_trace, ...)
//   kiv/prof.h          the line profiler (exec_profile_*, ...)
//   kiv/op_cvbs.h       the component-version and bind-site operators
//                       (exec_cv_op, exec_bsite_op, exec_method_info)
//   kiv/rfcreq.h        the request runner (exec_rfc_request)
#pragma once

#include "kiv/exec_hooks.h"
#include "kiv/exec_operand.h"
#include "kiv/exec_refs.h"
#include "kiv/op_cvbs.h"
#include "kiv/prof.h"
#include "kiv/rfcreq.h"
#include "kiv/trace.h"
#include "kiv/xcon.h"
