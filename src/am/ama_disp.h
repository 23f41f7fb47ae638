// The one method-dispatch core and the one super-type walker of the object
// model's managers.
//
// A type method named M for a holder (an attribute's type, or the holder a
// manager names) is the attribute named M found on the holder with
// inheritance whose own type derives from "kiv_method".  ama_dispatch
// answers in three ways: the lookup failed, there is no such method (the
// caller runs its built-in default), or the method's code ran and its
// result passed the type check (13505 otherwise).  Method code may call
// back into the managers; nesting deeper than AMA_MAX_DEPTH is refused.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "kiv/engsvc.h"
#include "util/mtx.h"

constexpr int AMA_MAX_DEPTH = 64;  // nested method runs, and super-type steps

// One argument of a method run: its base type and value.
struct ama_arg {
  int bt;
  int32_t ival;
  const char* text;  // BT_STRING
  const dval* cell;  // a value passed as it is (bt 0)
};
inline ama_arg ama_arg_cv(cvid cv) { return {BT_CV, cv, nullptr, nullptr}; }
inline ama_arg ama_arg_str(const char* text) { return {BT_STRING, 0, text, nullptr}; }
inline ama_arg ama_arg_time(int32_t t) { return {BT_TIME, t, nullptr, nullptr}; }
inline ama_arg ama_arg_bool(int b) { return {BT_BOOLEAN, b ? 1 : 0, nullptr, nullptr}; }
inline ama_arg ama_arg_value(const dval* cell) { return {0, 0, nullptr, cell}; }

// What ama_dispatch did.
enum class ama_ran { failed, none, code };

// The method attribute (see ama_get_method in ama.h) of holder, run with
// the arguments when there is one.  want is the result's required base
// type: BT_GENERIC for any generic value, BT_BOOLEAN, BT_STRING, BT_TIME,
// or BT_VOID for no check.  A run whose result has another type pushes
// 13505 with the method's name and fails.  With `truth` a boolean result
// must also be true for `code`.
ama_ran ama_dispatch(cvid holder, const char* method, const ama_arg* args, int nargs, mtxid pool, int want,
                     dval* result);
// The boolean form: code ran and answered true -> 1; answered false or
// failed -> 0; no method -> dflt() is the answer.
template <class F>
int ama_dispatch_bool(cvid holder, const char* method, const ama_arg* args, int nargs, mtxid pool, F dflt);

// Builds an argument record below pool; null when it cannot be made.
struct kivargs;
kivargs* ama_make_args(mtxid pool, const ama_arg* args, int nargs);

// Runs function fn of the attribute's code with args, guarded by the
// nesting limit; nonzero on success.
int ama_run_guarded(atid at, const char* fn, kivargs* args, mtxid pool, dval* result);

// Walks cv, its super type, that one's super type ... calling
// step(cv) for each until it answers nonzero.  1 when a step stopped the
// walk, 0 when the chain ended, -1 when a super type could not be read or
// the chain repeats an object or is longer than AMA_MAX_DEPTH (4301 "super_type
// chain of %1 is cyclic").
template <class F>
int ama_walk_supers(cvid cv, F step);
int ama_walk_supers_fn(cvid cv, int (*step)(cvid, void*), void* data);

template <class F>
int ama_walk_supers(cvid cv, F step) {
  return ama_walk_supers_fn(
      cv, [](cvid c, void* d) -> int { return (*static_cast<F*>(d))(c) ? 1 : 0; }, &step);
}

int ama_bool_result(const dval* result);

template <class F>
int ama_dispatch_bool(cvid holder, const char* method, const ama_arg* args, int nargs, mtxid pool, F dflt) {
  dval result{};
  switch (ama_dispatch(holder, method, args, nargs, pool, BT_BOOLEAN, &result)) {
    case ama_ran::failed:
      return 0;
    case ama_ran::none:
      return dflt();
    case ama_ran::code:
      break;
  }
  return ama_bool_result(&result);
}
