// Typed remote calls from native code: a program that is not an
// interpreter calls interpreted functions of other processes with its
// arguments given as (type, value) pairs, and gets the result back in a
// native variable.  The first use initialises the remote-call layer for
// the program (port 0, blocking sockets, 20 connections) with a request
// handler that refuses every request.
//
// Texts and arrays returned by a call live in the call pool, which the next
// call replaces.  Main thread only.
#pragma once

#include "kiv/rfc/rfc.h"

// Once per process: 1, or 0 when the layer cannot be initialised (the next
// call tries again).
int crfc_init(void);

// crfc_call_by_name(address, result_bt, [elem_bt when result_bt is 13],
//   [result variable unless result_bt is 17], module, function,
//   (bt, value)..., 17, timeout)
// Arguments: 1, 2 and 10 an int; 11 a double (sent in single precision);
// 12 a text; 13 the element type 12 and a null-ended text list.
// Results: 1, 2, 10 int32_t*; 11 double*; 12 char**; 13 with element 1-10
// int32_t** (zero-ended), 11 float** followed by an int32_t* for the count,
// 12 char*** (null-ended).  1, or 0 when the call failed, no reply came or
// the reply holds another type than asked.
int crfc_call_by_name(const char* address, int result_bt, ...);

int crfc_connect(const char* address, rfc_conn_cb cb, void* data);
int crfc_connected(const char* address);
int crfc_free_conn(const char* address);
int crfc_close_all(void);
// One pass of the event loop: returns at the first pass in which something
// was ready, or when the time-out (seconds) ends.
int crfc_event_pass(int timeout);
int crfc_get_dump(void);
int crfc_set_dump(int flag);
// Forgets the layer and the call pool (for tests that run several in one
// process).
void crfc_reset_for_tests(void);
