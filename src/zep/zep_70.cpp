// zep_70.  The standard-input reader is a thread that copies standard input
// into a 2000-byte buffer; the main thread takes what lies below the
// published write position.  The reader polls standard input together with
// a stop pipe, so ending it never leaves a read blocked.
#include "zep/zep_70.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "kiv/bnry.h"
#include "kiv/ccall_wrap.h"
#include "kiv/mod_kivio.h"
#include "norvale/src/norvale.h"
#include "platform/platform_errno.h"
#include "win32/w32_process.h"
#include "zep/zep_cmdline.h"
#include "zep/zep_utf16.h"

namespace {

// --- Results --------------------------------------------------------------------------------
// The module keeps the binary it returned last; a new one frees it.
mtxid g_pool = MTXID_BAD;
bnry* g_last = nullptr;

// The pool is opened on first use and then kept, so give frees the old binary into the same pool
// that it was created from.
mtxid module_pool() {
  if (g_pool == MTXID_BAD) g_pool = mtx_open();
  return g_pool;
}

// The password, stdin, directory and credential calls all return through here, so a pointer from
// one of them is valid only until the next call of any of them.
const bnry* give(const std::string& bytes) {
  mtxid pool = module_pool();
  if (g_last) bnry_free(pool, g_last);
  g_last = bnry_create(pool, reinterpret_cast<const unsigned char*>(bytes.data()),
                       int32_t(bytes.size()));
  return g_last;
}

// A wide text with its byte-order mark; empty for invalid UTF-8.
std::string wide(std::string_view text) {
  // The mark goes in first, so valid empty text gives 2 bytes and a result of length 0 always
  // means failure.
  std::string out(reinterpret_cast<const char*>(ZEP_BOM_LE), 2);
  if (!zep_utf8_to_utf16le(text, out)) return "";
  return out;
}

// The UTF-8 text of a wide binary taken as it is; false when it is no
// UTF-16LE text.
bool narrow(const bnry* b, std::string& out) {
  if (!b) return false;
  return zep_utf16le_to_utf8(bnry_bytes(b), size_t(bnry_length(b)), out);
}

// --- The standard-input reader --------------------------------------------------------------
char g_buffer[ZEP_STDIN_BUFFER];
std::atomic<int> g_write{0};  // published after the byte below it is stored
int g_read = 0;               // main thread only
std::thread g_reader;
// Set before the thread is created and cleared by the thread as it ends; Zep_read_stdin starts a
// new reader only when this is false.
std::atomic<bool> g_running{false};
// The thread polls the read end and zep_stdin_stop writes to the other. Both stay open until the
// thread is joined.
int g_stop[2] = {-1, -1};

void reader_main(int stop_fd) {
  // The buffer is not a ring: after 2000 bytes the thread ends, and a later Zep_read_stdin starts
  // a fresh one at position 0.
  while (g_write.load(std::memory_order_relaxed) < ZEP_STDIN_BUFFER) {
    pollfd p[2] = {{0, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The stop pipe is checked before standard input, so when both are ready no further byte is
    // taken from whoever reads next.
    if (n < 0 || (p[1].revents & (POLLIN | POLLHUP))) break;
    // Hang-up and error must reach read, which then reports the end or the errno; skipping them
    // would make this loop spin.
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char c;
    ssize_t r = read(0, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      fprintf(stderr, "Read error!! %d\n", errno);
      break;
    }
    if (r == 0) break;
    int w = g_write.load(std::memory_order_relaxed);
    g_buffer[w] = c;
    g_write.store(w + 1, std::memory_order_release);
  }
  g_running.store(false, std::memory_order_release);
}

// Join comes before close, since the thread still polls the pipe until it ends. The caller makes
// sure that it has ended or has been told to stop, or the join would block.
void reap_reader() {
  if (g_reader.joinable()) g_reader.join();
  for (int& fd : g_stop)
    if (fd >= 0) close(fd), fd = -1;
}

bool start_reader() {
  reap_reader();
  if (pipe2(g_stop, O_CLOEXEC) != 0) {
    fprintf(stderr, "Error while creating the thread %d\n", errno);
    return false;
  }
  g_read = 0;
  g_write.store(0, std::memory_order_relaxed);
  // Set before the thread exists; set afterwards, it could overwrite the false stored by a reader
  // that ended at once.
  g_running.store(true, std::memory_order_relaxed);
  try {
    g_reader = std::thread(reader_main, g_stop[0]);
  } catch (const std::exception&) {
    g_running.store(false);
    fprintf(stderr, "Error while creating the thread %d\n", errno);
    reap_reader();
    return false;
  }
  return true;
}

// Returns what has arrived since the last call: with g_read at 10 and g_write at 25, 15 bytes. If
// nothing is there and no reader runs, it starts one, waits a millisecond and looks once more. An
// empty result can mean no input yet, end of input or a failed start.
const bnry* Zep_read_stdin() {
  for (int look = 0; look < 2; look++) {
    int w = g_write.load(std::memory_order_acquire);
    if (w > g_read) {
      std::string bytes(g_buffer + g_read, size_t(w - g_read));
      g_read = w;
      return give(bytes);
    }
    if (look == 1 || g_running.load(std::memory_order_acquire) || !start_reader()) break;
    usleep(1000);
  }
  return give("");
}

// --- Console --------------------------------------------------------------------------------
// One line of standard input with echo off when it is a terminal; the
// line end is kept.
std::string read_password_line() {
  termios saved{};
  bool tty = isatty(0) && tcgetattr(0, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= tcflag_t(~ECHO);
    // Line mode is forced on so that the terminal handles erasing before the bytes arrive here.
    quiet.c_lflag |= ICANON;
    tcsetattr(0, TCSANOW, &quiet);
  }
  std::string line;
  for (;;) {
    char c;
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\r') continue;
    line.push_back(c);
    // At 4095 bytes the line is cut and the rest stays unread in standard input.
    if (c == '\n' || line.size() >= 4095) break;
  }
  if (tty) tcsetattr(0, TCSANOW, &saved);
  return line;
}

const bnry* Zep_get_password() {
  // The reader would otherwise compete for the typed bytes. Bytes it had already buffered stay
  // there for Zep_read_stdin and are not part of the password.
  zep_stdin_stop();
  std::string line = read_password_line();
  fputs("\n", stdout);
  fflush(stdout);
  return give(line);
}

const bnry* Zep_getcwd_bin() {
  char buf[4 * ZEP_CWD_MAX_UNITS + 1];
  if (!getcwd(buf, sizeof buf)) return give("");
  std::string w = wide(buf);
  // The 1 subtracted is the byte-order mark. For a failed conversion 0 - 1 wraps to the largest
  // size_t, so that case is refused here too.
  if (w.size() / 2 - 1 > size_t(ZEP_CWD_MAX_UNITS)) return give("");
  return give(w);
}

// The array is static because the result points into it; the next call overwrites it. The binaries
// come from the caller's pool, so give does not free them.
ccall_array<const bnry*> Zep_getargs_bin(ccall_result* r) {
  static std::vector<const bnry*> out;
  out.clear();
  std::vector<std::string> words;
  if (zep_split_command(zep_command_line(), words))
    for (const std::string& a : words) {
      std::string w = wide(a);
      out.push_back(bnry_create(r->pool, reinterpret_cast<const unsigned char*>(w.data()),
                                int32_t(w.size())));
    }
  // The closing null is not counted: three words give four entries and a count of 3.
  out.push_back(nullptr);
  return {out.data(), int32_t(out.size() - 1)};
}

int32_t Zep_exec_cmd_bin(ccall_array<const bnry*> args) {
  zep_stdin_stop();
  std::vector<std::string> texts;
  for (int32_t i = 0; i < args.count; i++) {
    const bnry* b = args.data[i];
    // A null entry counts as an empty argument, not as an error.
    int32_t n = b ? bnry_length(b) : 0;
    if (n % 2 != 0 || n / 2 > ZEP_MAX_ARG_UNITS) {
      fprintf(stderr, "Zep_exec_cmd_bin: argument %d is no text of at most %d characters\n",
              int(i + 1), ZEP_MAX_ARG_UNITS);
      platform_errno = EINVAL;
      return -1;
    }
    std::string t;
    if (b && !narrow(b, t)) {
      fprintf(stderr, "Zep_exec_cmd_bin: argument %d is no text\n", int(i + 1));
      platform_errno = EINVAL;
      return -1;
    }
    // A leading byte-order mark (texts made here carry one) is no part of
    // the argument.
    if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) t.erase(0, 3);
    texts.push_back(t);
  }
  std::string line = zep_join_command(texts.data(), int(texts.size()));
  // The program sees the vector that splitting the line gives.
  std::vector<std::string> argv;
  int pid = 0;
  if (texts.empty() || !zep_split_command(line, argv) || argv.empty() ||
      !w32_create_process(argv[0].c_str(), argv, -1, -1, -1, &pid)) {
    fprintf(stderr, "Can not execute the command '%s'\n", line.c_str());
    return -1;
  }
  int code = 0;
  if (w32_wait_process(pid, true, &code) != 1) return -1;
  // The exit code sits in the second byte, as in a wait status: 3 returns 768. It is never
  // negative, so -1 stays free for failure.
  return (code & 0xFF) << 8;
}

int32_t Zep_fopen_bin(const bnry* name, const char* mode) {
  std::string path;
  if (!narrow(name, path) || strlen(mode) > 49) return 0;
  FILE* f = fopen(path.c_str(), mode);
  if (!f) return 0;
  uint32_t id = kivio_stream_new(f, !strchr(mode, 'b'));
  return int32_t(id);
}

int32_t Zep_delete_file_bin(const bnry* name) {
  std::string path;
  if (!narrow(name, path)) return -1;
  // remove also deletes an empty directory.
  return remove(path.c_str()) == 0 ? 0 : -1;
}

int32_t Zep_close_stdio_on_spwan() {
  static const struct {
    int fd;
    const char* name;
  } handles[] = {{1, "STD_OUTPUT_HANDLE"}, {2, "STD_ERROR_HANDLE"}, {0, "STD_INPUT_HANDLE"}};
  for (const auto& h : handles) {
    // Terminals stay inheritable; only redirected descriptors are marked close-on-exec. A failure
    // returns at once, leaving earlier ones marked.
    if (isatty(h.fd)) continue;
    int flags = fcntl(h.fd, F_GETFD);
    if (flags < 0 || fcntl(h.fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
      fprintf(stderr, "SetHandleInformation on %s FAILED.\n", h.name);
      return -1;
    }
  }
  return 0;
}

const bnry* Zep_get_credential() {
  passwd* pw = getpwuid(geteuid());
  nrv_utsname u;
  if (!pw || !pw->pw_name || nrv_uname(&u) < 0 || !u.idnumber[0]) return give("");
  std::string out = wide(pw->pw_name);
  if (out.empty() || (out.size() - 2) / 2 > size_t(ZEP_USER_MAX_UNITS)) return give("");
  // From here on the bytes are single, not UTF-16: the name "ab" gives 6 bytes with its mark, then
  // one byte for the at sign and the plain idnumber.
  out += '@';
  out += u.idnumber;
  return give(out);
}

}  // namespace

std::string zep_join_command(const std::string* args, int count) {
  std::string line;
  for (int i = 0; i < count; i++) {
    if (i) line += ' ';
    line += Norvale_QuoteArg(args[i].c_str());
  }
  return line;
}

// May be called with no reader running; then it only joins and closes what is left. The stop byte
// is never read, but each start makes a new pipe, so it cannot stop a later reader.
void zep_stdin_stop() {
  if (g_running.load(std::memory_order_acquire) && g_stop[1] >= 0) {
    char c = 0;
    if (write(g_stop[1], &c, 1) != 1) fprintf(stderr, "Error while Terminating thread %d\n", errno);
  }
  reap_reader();
}

const ccall_entry mod_zep70_table[] = {
    CCALL_ROW("zep_70:Zep_getcwd_bin", Zep_getcwd_bin),
    CCALL_ROW("zep_70:Zep_getargs_bin", Zep_getargs_bin),
    CCALL_ROW("zep_70:Zep_get_password", Zep_get_password),
    CCALL_ROW("zep_70:Zep_read_stdin", Zep_read_stdin),
    CCALL_ROW("zep_70:Zep_exec_cmd_bin", Zep_exec_cmd_bin),
    CCALL_ROW("zep_70:Zep_fopen_bin", Zep_fopen_bin),
    CCALL_ROW("zep_70:Zep_delete_file_bin", Zep_delete_file_bin),
    CCALL_ROW("zep_70:Zep_close_stdio_on_spwan", Zep_close_stdio_on_spwan),
    CCALL_ROW("zep_70:Zep_get_credential", Zep_get_credential),
    CCALL_END,
};
