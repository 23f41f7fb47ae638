// The native module kivio: file streams, whole-file reading and writing,
// console line input that keeps serving the event loop, time-stamped log
// output with the personal log file, and byte utilities.
//
// Streams are handles of the native handle registry (mod_handle.h); a
// handle that names no open stream is refused with the builtin's failure
// value and platform_errno 9.  Text-mode reads turn CR LF into LF.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kiv/ccall.h"

extern const ccall_entry mod_kivio_table[];  // 30 rows "kivio:Kivio_..."

constexpr int64_t KIVIO_FILE_MAX = 999999999;  // whole-file reads refuse this size and more

// A new stream handle for an open stream (closed by Kivio_fclose); 0 when
// the registry is full (the stream is then closed).
uint32_t kivio_stream_new(FILE* f, bool text);
// The stream of a handle, or null (platform_errno 9).
FILE* kivio_stream_of(uint32_t id);

// The whole file as text (binary: as bytes), through the module's
// whole-file buffer; null for a missing, unreadable or too large file.
const char* kivio_read_whole(const char* path, bool text, int64_t* length);

// The pass of the event loop that the console readers run each turn
// (default: the session's event-loop pass when there is one, else the
// queued callbacks and pending signals).
void kivio_set_event_pass(int (*pass)());

// Kivio_fgetpassword and Kivio_echo_off for native callers: a console line
// read without echo while the event loop keeps running; the echo-off flag
// that Kivio_fgetsnb reads.
const char* kivio_read_password(int32_t stream);
void kivio_set_echo_flag(int32_t flag);
