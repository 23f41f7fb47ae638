// Processes: quoted command lines, runs that wait (alone, with redirected
// output, or for their output as text) and pipelines whose last member
// writes a file.  Children start from an argument vector split from the
// command line by the Windows rules, never through a shell, and inherit
// only the standard handles chosen for them.  Only the POSIX layer's
// process table waits for children.
#pragma once
#include <cstddef>

// Show flags of every run: window show state 5 with the bit that lets the
// child inherit this process's standard handles.
constexpr int PROCESS_SHOW_FLAGS = 0x1000 | 5;  // 4101

// The command line in the buffer: the quoted program (Path_AddName of the
// directory and the program when a directory is given), then a blank and
// the quoted form of each argument; the arguments end with NULL.  NULL with
// platform_errno 3 when it does not fit, 2 when the program path cannot be
// built; on success platform_errno is 0.
char* Process_BuildCommand(char* buffer, size_t size, const char* directory,
                           const char* program, ...) __attribute__((sentinel));

// Runs the command line and gives what it wrote on standard output and
// standard error as one text, also kept as the last output (valid until
// the next call on the same thread).  NULL with platform_errno 1 when it
// cannot be run, else platform_errno 0.
const char* Process_GetOutput(const char* command);

// Run and wait.  The wait status (the exit code times 256), or -1 with
// platform_errno 1.  Process_RunArgv runs argv[0] with the NULL-ended
// vector.
int Process_RunArgv(const char* const* argv);
int Process_Run(const char* command);
// Standard output and standard error go to the two files, each created
// anew (one file when the names are equal, case ignored).
int Process_RunRedirect(const char* command, const char* out_file, const char* err_file);

// Starts the NULL-ended command lines as a pipeline: the first member reads
// this process's standard input, each member's standard output feeds the
// next one's standard input, and the last member's goes to the output file
// (created or truncated); standard error is inherited.  ids receives the
// process numbers followed by -1 (room for one more than the members).  1
// when all members started (at once for an empty list), else 0.  The caller
// waits for the processes (nrv_waitpid).
int Process_Pipeline(const char* const* commands, const char* out_file, int* ids);
