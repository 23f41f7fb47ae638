// The native module kivlib: directories and file information, time, the
// running interpreter's libraries, modules, tracing and profiling, the
// token scanner, keyword replacement, error texts and host identity, job
// monitors (mod_kivlib.cpp); and processes, pipes and notifications
// (mod_kivlib_proc.cpp).
//
// Rules, scans, pipes and monitors are handles of the native handle
// registry (mod_handle.h): a handle that names nothing live is refused with
// the builtin's failure value and platform_errno 9, never dereferenced.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kiv/ccall_wrap.h"
#include "kiv/dval.h"

extern const ccall_entry mod_kivlib_table[];  // 83 rows "kivlib:Kivlib_..."
// The command clients' kivlib: the same rows with their newer pipes
// (Kivlib_open_pipe answers -1 for a full table, Kivlib_close_pipe does not
// wait), then Kivlib_open_pipev and Kivlib_pipe_get_pid: 85 rows.
const ccall_entry* mod_kivlib_command_table();

constexpr int KIVLIB_LIB_NAME_MAX = 515;  // characters of a library name
constexpr int KIVLIB_RPATH_MAX = 999;     // characters of each Kivlib_rpath text
constexpr int KIVLIB_KEYWORD_MAX = 127;   // characters of a keyword

// The implementations of Kivlib_add_slib and Kivlib_add_aclib.
int kivlib_add_slib(const char* file);
int kivlib_add_aclib(const char* file);

// --- Native code waiting for interpreted scheduler jobs ----------------------------------
// A native monitor: (job id, the job's result cell, the registered data).
typedef void (*kivlib_monitor_fn)(int32_t job, dval* result, void* data);

int32_t kivlib_create_pseudo_job();
int kivlib_set_monitor(int32_t job, kivlib_monitor_fn fn, const void* data, int32_t length);
int kivlib_set_result(int32_t job, dval* value);
// The result is copied into the destination with storage in the pool the
// destination names (uval), or in a pool of the module when it names none.
int kivlib_wait_job(int32_t job, dval* destination);
int kivlib_wait_all(const int32_t* jobs, dval* const* destinations);

// --- Signed messages -------------------------------------------------------------------------
// The crypto helper's signing and reading, (key, text, result, capacity)
// giving 1 or 0, installed by the library that carries the helper.  While
// none is installed the two builtins push 4301 saying so and answer an
// empty text.
typedef int (*kivlib_sign_fn)(const char* key, const char* text, char* result, size_t capacity);
void kivlib_set_signing(kivlib_sign_fn create, kivlib_sign_fn read);

// The host identifier text of Kivlib_host_id, or null when it cannot be
// read (nothing is printed).
const char* kivlib_host_id_text();

// --- Processes (mod_kivlib_proc.cpp) ----------------------------------------------------------
namespace kivlib_proc {
// Reports a command that could not be started: "<builtin>: Cannot execute
// command '<command>'" with the run-time library's text of the last error.
void exec_error(const char* builtin, const char* command);
const char* exec_cmd(const char* command);
const char* exec_sync(const char* program, ccall_array<const char*> args);
int32_t exec_system(const char* command);
int32_t exec_system_hide(const char* command);
int32_t exec_system2(const char* command);
int32_t exec_async(const char* program, ccall_array<const char*> args, const char* out,
                   const char* err);
int32_t exec_async_append(const char* program, ccall_array<const char*> args, const char* out,
                          const char* err);
int32_t exec_async_hide(const char* program, ccall_array<const char*> args, const char* out,
                        const char* err);
int32_t exec_async_ex(const char* program, ccall_array<const char*> args, const char* out,
                      const char* err, ccall_array<const char*> options);
int32_t exec_async_str(const char* command, const char* out, const char* err);
int32_t exec_serial(const char* program, ccall_array<const char*> args, const char* out,
                    const char* err);
int32_t exec_serial_append(const char* program, ccall_array<const char*> args, const char* out,
                           const char* err);
const char* exec_cmd_input(const char* command, const char* input);
int32_t exec_pipe(const char* command, const char* pipe);
int32_t open_pipe(const char* command, int32_t flags);
void put_pipe(const char* text, int32_t pipe);
const char* get_pipe(int32_t pipe, int32_t count);
int32_t pipe_out_stream(int32_t pipe, const char* mode);
int32_t pipe_eof(int32_t pipe);
int32_t close_pipe(int32_t pipe);
void process_notify(int32_t pid, const char* module, const char* function);
void signal_notify(int32_t sig, const char* module, const char* function);
int32_t open_pipe_newer(const char* command, int32_t flags);
int32_t open_pipev(const char* program, ccall_array<const char*> args, int32_t flags);
int32_t pipe_get_pid(int32_t pipe);
void close_pipe_nowait(int32_t pipe);
}  // namespace kivlib_proc

constexpr int KIVLIB_MAX_PIPES = 10;
