// Norvale: the system's POSIX-emulation layer.  UNIX-style calls (prefix
// nrv) that the rest of the code uses as if it ran on UNIX: emulated signals
// delivered only at polling points, one emulated user and group, the system
// name record, child processes with a table of their own, command-line
// quoting and splitting, getopt, a few string and time helpers and the debug
// log.  The file, directory and network half is in norvale_files.h.
//
// Errors are reported through platform_errno (POSIX numbers) with a result
// of -1 or null.  The layer keeps process-wide state and is used from one
// thread at a time; real signals only raise counters.
#pragma once
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Signals

// Emulated signal numbers (valid for handlers, masks and raising: 2, 4, 8,
// 11, 15 and 22 to 31).
enum {
  NRV_SIGINT = 2,    // interrupt
  NRV_SIGILL = 4,    // illegal instruction
  NRV_SIGFPE = 8,    // floating-point error; the handler also gets a code
  NRV_SIGSEGV = 11,  // segmentation violation
  NRV_SIGTERM = 15,  // termination
  NRV_SIGABRT = 22,  // abort
  NRV_SIGCHLD = 23,  // child status changed (raised by the child poll)
  NRV_SIGALRM = 24,  // alarm (raised by the alarm poll)
  NRV_SIGUSR1 = 25,  // user signal 1 (switches the interpreter's call trace)
  NRV_SIGUSR2 = 26,  // user signal 2
  NRV_SIGPIPE = 31,  // broken pipe
  NRV_NSIG = 32,     // size of the signal table
};

// A handler gets the signal number; a handler of signal 8 is called as
// void (*)(int sig, int code) with the recorded floating-point code.
typedef void (*nrv_sighandler_t)(int);
#define NRV_SIG_DFL ((nrv_sighandler_t)0)
#define NRV_SIG_IGN ((nrv_sighandler_t)1)
#define NRV_SIG_ERR ((nrv_sighandler_t)-1)

// Signal masks: signal s is bit s - 1.
typedef uint32_t nrv_sigset_t;

// Handler flags.
enum {
  NRV_SA_NOCLDSTOP = 1,  // on signal 23: the handler is not run
  NRV_SA_RESETHAND = 2,  // one-shot: the handler is reset to the default first
  NRV_SA_INTERRUPT = 4,  // a delivery interrupts nrv_sleep, nrv_pause, nrv_waitpid
};

struct nrv_sigaction {
  nrv_sighandler_t handler;  // NRV_SIG_DFL, NRV_SIG_IGN or a function
  nrv_sigset_t mask;         // blocked while the handler runs
  int flags;                 // NRV_SA_*
};

// nrv_sigprocmask "how".
enum { NRV_SIG_BLOCK = 0, NRV_SIG_UNBLOCK = 1, NRV_SIG_SETMASK = 2 };

nrv_sighandler_t nrv_signal(int sig, nrv_sighandler_t handler);
int nrv_sigaction(int sig, const struct nrv_sigaction* act, struct nrv_sigaction* old);
int nrv_sigemptyset(nrv_sigset_t* set);
int nrv_sigfillset(nrv_sigset_t* set);
int nrv_sigaddset(nrv_sigset_t* set, int sig);
int nrv_sigdelset(nrv_sigset_t* set, int sig);
int nrv_sigismember(const nrv_sigset_t* set, int sig);
int nrv_sigprocmask(int how, const nrv_sigset_t* set, nrv_sigset_t* old);
nrv_sigset_t nrv_sigsetmask(nrv_sigset_t mask);
nrv_sigset_t nrv_sigblock(nrv_sigset_t mask);
int nrv_sighold(int sig);
int nrv_sigrelse(int sig);
int nrv_sigpending(nrv_sigset_t* set);
int nrv_sigsuspend(const nrv_sigset_t* mask);
int nrv_raise(int sig);

// Polls children and the alarm, then delivers pending unblocked signals in
// number order, once for any number of occurrences.
void nrv_DeliverSignals(void);

unsigned nrv_alarm(unsigned seconds);
unsigned nrv_sleep(unsigned seconds);
int nrv_pause(void);

// Leaves signal 2 to the console-interrupt handler: the layer neither
// catches the real interrupt nor ends the process on it.
void nrv_ignore_interrupt(void);

// ---------------------------------------------------------------------------
// Users, groups and the system name

// The emulated identities are pure emulation: no access decision uses them.
struct nrv_passwd {
  char* pw_name;    // the Windows user name, or "user"
  char* pw_passwd;  // "*"
  int pw_uid;
  int pw_gid;
  char* pw_gecos;   // the name with its first letter in upper case
  char* pw_dir;     // %HOMEDRIVE%%HOMEPATH%, else "C:\"
  char* pw_shell;   // %COMSPEC%, else "C:\COMMAND.COM"
};

struct nrv_group {
  char* gr_name;    // "group"
  char* gr_passwd;  // "*"
  int gr_gid;
  char** gr_mem;    // the user name, then null
};

enum { NRV_UTSNAME_LEN = 65, NRV_USERNAME_MAX = 32, NRV_ENV_VALUE_MAX = 512 };

struct nrv_utsname {
  char sysname[NRV_UTSNAME_LEN];   // "WindowsNT", "Windows95" or "Windows"
  char nodename[NRV_UTSNAME_LEN];  // the computer name in lower case
  char release[NRV_UTSNAME_LEN];   // the build number
  char version[NRV_UTSNAME_LEN];   // "major.minor"
  char machine[NRV_UTSNAME_LEN];   // "Intel586" and the like
  char idnumber[NRV_UTSNAME_LEN];  // the host id, "%lx"
};

int nrv_getuid(void);
int nrv_geteuid(void);
int nrv_getrgid(void);
int nrv_getegid(void);
int nrv_getgid(void);  // always 0
int nrv_setuid(int id);
int nrv_seteuid(int id);
int nrv_setuid_effective(int id);
int nrv_setgid(int id);
int nrv_setegid(int id);
int nrv_setgid_effective(int id);
int nrv_getgroups(int count, int* list);

struct nrv_passwd* nrv_getpwuid(int id);
struct nrv_passwd* nrv_getpwnam(const char* name);
struct nrv_passwd* nrv_getpwent(void);
void nrv_setpwent(void);
void nrv_endpwent(void);
// Makes name and home the user record's name and home directory; a null or
// empty argument leaves that field as it is.  Answers 0.
int nrv_set_user(const char* name, const char* home);
struct nrv_group* nrv_getgrgid(int id);
struct nrv_group* nrv_getgrnam(const char* name);
struct nrv_group* nrv_getgrent(void);
void nrv_setgrent(void);
void nrv_endgrent(void);
char* nrv_getlogin(void);

int nrv_uname(struct nrv_utsname* name);
int nrv_IsWin32s(void);
int nrv_getpid(void);

// ---------------------------------------------------------------------------
// Processes
//
// The command is a command line, or the program path when an argument
// vector (null-ended; element 0 is not used) is given.  Handles are
// descriptors; -1 keeps the process's own.  Children are started from an
// argument vector, never through a shell.

enum {
  NRV_MAX_CHILDREN = 1024,    // slots of the process table
  NRV_SHOW_INHERIT = 0x1000,  // show-flag bit: inherit the standard handles
  NRV_WNOHANG = 1,            // nrv_waitpid option: do not block
};

// Resource-usage record (76 bytes, 32-bit fields).
struct nrv_timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};
struct nrv_rusage {
  struct nrv_timeval ru_utime;
  struct nrv_timeval ru_stime;
  int32_t ru_maxrss, ru_ixrss, ru_idrss, ru_isrss, ru_minflt, ru_majflt, ru_nswap;
  int32_t ru_inblock, ru_oublock, ru_msgsnd, ru_msgrcv, ru_nsignals, ru_nvcsw, ru_nivcsw;
  int32_t ru_spare;
};

int norvale_Process_Forkexec32(const char* command, const char* const* argv, int in, int out,
                               int err, int show);
int norvale_Process_ForkexecOut(const char* command, const char* const* argv, int out, int err,
                                int show);
int norvale_Process_ForkexecInOut(const char* command, const char* const* argv, int in, int out,
                                  int err, int show);
int norvale_Process_ForkexecRedirect(const char* command, const char* const* argv,
                                     const char* out_file, const char* err_file, int append,
                                     int show);
int norvale_Process_Forkexec(const char* command, const char* const* argv, int show);
int norvale_Process_RunRedirect(const char* command, const char* const* argv, int* status,
                                const char* out_file, const char* err_file, int append,
                                int show);
int norvale_Process_Run(const char* command, const char* const* argv, int* status, int show);
char* norvale_Process_Output(const char* command, const char* const* argv, int* status,
                             int name_flag, int show);

int nrv_waitpid(int pid, int* status, int options);
int nrv_wait(int* status);
int nrv_wait3(int* status, int options, struct nrv_rusage* usage);
int nrv_wait4(int pid, int* status, int options, struct nrv_rusage* usage);
void norvale_Process_Wait(int slot);
void norvale_Process_WaitAll(void);

// One pass of a synchronous wait calls the wait callback when one is set
// (nonzero stops the wait), else sleeps 1 ms.
typedef int (*nrv_wait_callback_t)(void);
void nrv_set_wait_callback(nrv_wait_callback_t callback);

// ---------------------------------------------------------------------------
// Command lines

// The argument quoted for a Windows command line (valid until the next
// call); null for null.  Splitting the quoted form gives the argument back.
char* Norvale_QuoteArg(const char* arg);

// Splits a command line by the Windows rules into argv (*arg_Argc slots,
// the last one for the ending null) over buf.  Returns 1 with *arg_Argc set
// to the number of arguments, or 0 when the slots or the buffer are too few.
int Norvale_cmd_to_Argv(const char* lpszCmdLine, int* arg_Argc, char** arg_Argv, char* buf,
                        int bufsize);
int nrv_cmd_to_Argv_self(const char* lpszCmdLine, int* arg_Argc, char** arg_Argv, char* buf,
                         int bufsize);

// Vector (valid until the next call): element 0 the program file, then the
// words of the line split at blanks and tabs; the quoted form also groups
// words in double quotes and stops at a newline.
void nrv_SplitCommandLine(const char* line, int* argc, char*** argv);
void nrv_SplitCommandLineQuoted(const char* line, int* argc, char*** argv);

// ---------------------------------------------------------------------------
// getopt

extern int nrv_optind;    // index of the next word, starting at 1
extern int nrv_optopt;    // the option letter last looked at
extern char* nrv_optarg;  // the argument of the last option
int nrv_getopt(int argc, char* const* argv, const char* letters);

// ---------------------------------------------------------------------------
// Strings, time and process times

int nrv_strcasecmp(const char* a, const char* b);
int nrv_strncasecmp(const char* a, const char* b, size_t n);
char* nrv_index(const char* s, int c);
char* nrv_rindex(const char* s, int c);
int nrv_ffs(int bits);
int nrv_lastchar(const char* s);

struct nrv_timezone {
  int tz_minuteswest;  // the Windows bias in minutes
  int tz_dsttime;      // always 1
};
int nrv_gettimeofday(struct nrv_timeval* tv, struct nrv_timezone* tz);
int nrv_settimeofday(const struct nrv_timeval* tv, const struct nrv_timezone* tz);

struct nrv_tms {
  int32_t tms_utime;   // milliseconds
  int32_t tms_stime;
  int32_t tms_cutime;
  int32_t tms_cstime;
};
enum { NRV_RUSAGE_SELF = 0, NRV_RUSAGE_CHILDREN = -1 };
int nrv_getrusage(int who, struct nrv_rusage* usage);
long nrv_times(struct nrv_tms* t);

// ---------------------------------------------------------------------------
// Debug log

// Appends "%s: %s" (time of day, message) to "C:\NRV.LOG" when ZEP_DEBUG is
// set; with the show flag the message also goes to standard error.
void nrv_log(int show, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Switches the log on for the rest of the process.
void nrv_log_enable(void);
