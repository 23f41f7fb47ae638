// The request runner: serves one remote-call request payload by running
// the interpreted function it names and writing the result back as the
// reply text, and the session values of the remote-call layer that the
// runner and the by-name calls need.
//
// A payload is: result flag digit ("1": no result wanted), result base
// type as "a" + base type, module ",", function ",", the caller's active
// privilege in decimal ",", the caller's permission user ",", then each
// argument in the wire variant of the value text form.  A reply is the
// result in the wire variant, or empty.
//
// Every payload is checked field by field: a malformed one is refused with
// an empty reply and a message printed in this process, never an assertion.
// Errors raised while serving are printed here and do not travel back.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "util/mtx.h"

// Longest privilege and user fields a payload may carry (the layer keeps
// the permission user in under 100 characters).
constexpr size_t RFCREQ_MAX_PRIV_FIELD = 11;
constexpr size_t RFCREQ_MAX_USER = 99;

// --- Session values of the remote-call layer ------------------------------------
// Installed by the remote-call layer.  Without one the runner keeps its own
// process-local values: active privilege -1, no ceiling, no session user,
// no inactivity stamp, and own address "self".
struct rfcreq_session {
  int32_t (*get_active_privilege)();
  void (*set_active_privilege)(int32_t priv);
  // 1 with the ceiling the serving process set for itself, 0 when it set none.
  int (*get_ceiling)(int32_t* ceiling);
  // The serving session's authenticated user; null or "" when none is set.
  const char* (*get_user)();
  int (*timestamp_is_set)();
  void (*touch_timestamp)(time_t now);
  const char* (*own_address)();
  // One pass of the event loop (Rfc_event_loop with no address, sequence 0
  // and time-out -1); null when there is no loop to turn.
  int (*event_loop_pass)();
};
// The previous session (null for the built-in one).
const rfcreq_session* rfcreq_set_session(const rfcreq_session* s);
const rfcreq_session* rfcreq_get_session();  // the installed or built-in one

int32_t rfcreq_active_privilege();
void rfcreq_set_active_privilege(int32_t priv);
// The privilege a request runs with: the payload's value AND the ceiling
// when one is set (a payload -1 means the ceiling); the payload's value
// when none is set.
int32_t rfcreq_effective_privilege(int32_t payload_priv);

// --- Payloads ---------------------------------------------------------------------
struct rfcreq_fields {
  int noresult;       // result flag
  int result_bt;      // 0..19
  const char* module;  // the parts point into the caller's copy
  const char* func;
  const char* priv;   // privilege field text
  const char* user;
  const char* args;   // argument text, args_len bytes
  int32_t args_len;
};
// Splits a payload copy (NUL-terminated, len bytes before the NUL) in
// place.  1, or 0 after pushing 4301 naming what is wrong: a flag other than
// "0" or "1", a result letter outside "a".."t", a missing comma, a field
// over its limit.
int rfcreq_parse(char* payload, int32_t len, rfcreq_fields* out);
// The prefix of a payload (up to and including the comma after the user),
// in pool: the remote-call layer's when its port is installed, else built
// here with the current active privilege and the session's user.  Null
// after 3005.
char* rfcreq_call_prefix(mtxid pool, int noresult, int result_bt, const char* module,
                         const char* func);

// The text with each byte below 0x20 and 0x7F written as "\xHH", for printing
// names taken from a payload.
std::string rfcreq_printable(const char* text);

// --- The request runner ---------------------------------------------------------
// Serves one payload (payload_len bytes, not necessarily NUL-terminated).
// *reply receives the reply text (allocated in pool, NUL-terminated) or null,
// *reply_len its length.  1 when the call ran, and also for an unknown module
// or function (printed, empty reply); 0 when the request was refused or the
// call failed (messages printed, empty reply).
int exec_rfc_request(mtxid pool, const char* payload, int32_t payload_len, char** reply,
                     int32_t* reply_len);

// Calls the process at address through the remote-call layer's port, or,
// without one, serves "self", the empty address and the own address here
// (the request runner with the payload).  reply: a copy in pool or null.
// 1 or 0 (4301 for an address that cannot be reached without the layer).
int rfcreq_call(mtxid pool, const char* address, int timeout, const char* payload,
                int32_t payload_len, char** reply, int32_t* reply_len);
