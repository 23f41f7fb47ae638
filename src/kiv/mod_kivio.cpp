// The kivio builtin table.
#include "kiv/mod_kivio.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "kiv/bnry.h"
#include "kiv/callback.h"
#include "kiv/ccall_wrap.h"
#include "kiv/dutl.h"
#include "kiv/mod_handle.h"
#include "kiv/rfcreq.h"
#include "norvale/src/norvale_files.h"
#include "platform/FileSys.h"
#include "platform/platform_errno.h"
#include "win32/w32_drive.h"

namespace {

// Gives interpreted code file streams, console input and whole-file reads and writes. A FILE is
// wrapped in a Stream and registered, so interpreted code holds only an integer id, which stream()
// turns back on each use. Text results stay in static buffers that a later read overwrites, while
// binary results are created in the pool of the call's result. Console reads keep the event loop
// turning between polls, and output meant for standard output or error may be diverted to the
// personal log.
constexpr size_t READ_CHUNK = 65536;
constexpr int FGETS_MAX = 2000;       // buffer of Kivio_fgets: 1998 characters, newline, NUL
constexpr int CONSOLE_MAX = 1024;     // console line buffers
constexpr int POLL_MS = 10;
constexpr int MODE_TEXT = 0x4000, MODE_BINARY = 0x8000;

struct Stream {
  // Null once fclose_ has closed it, which keeps the release from closing it again.
  FILE* f;
  // Reads that return text fold CR LF to LF when this is set.
  bool text;
  bool standard;  // one of the three standard streams: never closed by a release
};

// Run by the registry when the handle is freed. For a standard stream only the record goes; the
// FILE stays open.
void release_stream(void* p) {
  Stream* s = static_cast<Stream*>(p);
  if (!s->standard && s->f) fclose(s->f);
  delete s;
}

// An id that is stale, of another kind or made up gives null and EBADF, so callers only return
// their failure value.
Stream* stream(uint32_t id) {
  Stream* s = static_cast<Stream*>(modh_get(modh_kind::stream, id));
  if (!s) platform_errno = EBADF;
  return s;
}

// The ids start at 0, which the registry never finds, so the first use registers the stream. After
// interpreted code closes the handle, the next request registers a new one in the same way.
uint32_t standard_handle(FILE* f) {
  static uint32_t ids[3];
  int i = f == stdin ? 0 : f == stdout ? 1 : 2;
  if (!stream(ids[i])) ids[i] = modh_new(modh_kind::stream, new Stream{f, true, true}, release_stream);
  return ids[i];
}

// Drops the CR of every CR LF pair in text.
void crlf_to_lf(std::string& text) {
  // Compacts in place, which works because out never passes i. A CR without a following LF stays.
  size_t out = 0;
  for (size_t i = 0; i < text.size(); i++)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) text[out++] = text[i];
  text.resize(out);
}

// Reads up to count bytes; the buffer grows as bytes arrive.
void read_upto(FILE* f, int64_t count, std::string& out) {
  out.clear();
  while (int64_t(out.size()) < count) {
    // Grows by chunks so that a huge count does not allocate its full size at once: 100000 bytes
    // are asked for as 65536 and then 34464.
    size_t n = size_t(std::min<int64_t>(int64_t(READ_CHUNK), count - int64_t(out.size())));
    size_t at = out.size();
    out.resize(at + n);
    size_t got = fread(out.data() + at, 1, n, f);
    out.resize(at + got);
    // A short read is the end of the file or an error; either way what arrived is kept.
    if (got < n) break;
  }
}

// Module buffers.
std::string read_buffer;   // Kivio_fread, Kivio_fread_bin, Kivio_fgets
std::string whole_buffer;  // the whole-file reads

// --- Personal log and stamps ----------------------------------------------------------
std::string personal_name;
bool personal_set = false;
// Opened at the first diverted output and kept open until another name is set.
FILE* personal = nullptr;

// The personal log for output that goes to standard output or error, or
// null.  It is created readable and writable by its owner only.
FILE* personal_log() {
  if (!personal_set) return nullptr;
  if (!personal) {
    std::string host;
    if (!w32_host_path(personal_name.c_str(), host)) return nullptr;
    int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    personal = fdopen(fd, "a");
    // A failed fdopen does not take over the descriptor, so it is closed here. Nothing records the
    // failure, and the next output tries again.
    if (!personal) close(fd);
  }
  return personal;
}

// When the log cannot be opened, the output falls back to the stream it was meant for.
FILE* output_for(FILE* given) {
  if (given == stdout || given == stderr)
    if (FILE* p = personal_log()) return p;
  return given;
}

void write_stamp(FILE* out, bool universal) {
  time_t now = time(nullptr);
  struct tm t;
  if (!(universal ? gmtime_r(&now, &t) : localtime_r(&now, &t))) return;
  char buf[64];
  size_t n = strftime(buf, sizeof buf, universal ? "%m/%d/%Y %H:%M:%S GMT" : "%m/%d/%Y %H:%M:%S", &t);
  fwrite(buf, 1, n, out);
  fputc(' ', out);
}

void set_personal_logfile(const char* name) {
  if (personal) fclose(personal);
  personal = nullptr;
  // A null name is kept as an empty one. The file is not opened here, so a bad name shows only
  // when output is diverted.
  personal_name = name ? name : "";
  personal_set = true;
}

void print(const char* text) {
  FILE* out = output_for(stdout);
  fputs(text, out);
  fflush(out);
}

void log_message(int32_t id, const char* text) {
  Stream* s = stream(uint32_t(id));
  if (!s || !text || !*text) return;
  FILE* out = output_for(s->f);
  // Lines diverted to the personal log are stamped in GMT, others in local time.
  bool universal = out != s->f;
  for (const char* p = text; *p; p++) {
    // Each line gets a stamp before its first character, so a closing newline is not followed by a
    // stray one. The test for the start comes first, as p[-1] would otherwise read before the
    // text.
    if (p == text || p[-1] == '\n') write_stamp(out, universal);
    fputc(*p, out);
  }
  fflush(out);
}

// --- Streams ------------------------------------------------------------------------------
int32_t fopen_(const char* name, const char* mode) {
  FILE* f = FileSys_Open(name, mode);
  if (!f) return 0;
  // A mode without b makes a text stream.
  return int32_t(kivio_stream_new(f, !strchr(mode, 'b')));
}

const char* fread_(int32_t id, int32_t count) {
  read_buffer.clear();
  Stream* s = stream(uint32_t(id));
  if (!s || count <= 0) return "";
  read_upto(s->f, count, read_buffer);
  // Folding happens after the count is met, so a text result can be shorter than count even before
  // the end of the file.
  if (s->text) crlf_to_lf(read_buffer);
  return read_buffer.c_str();
}

const bnry* fread_bin(ccall_result* r, int32_t id, int32_t count) {
  // Emptied first, so a bad handle or a count of 0 or less gives an empty value and not the bytes
  // of an earlier read.
  read_buffer.clear();
  Stream* s = stream(uint32_t(id));
  if (s && count > 0) read_upto(s->f, count, read_buffer);
  return bnry_create(r->pool, reinterpret_cast<const unsigned char*>(read_buffer.data()),
                     int32_t(read_buffer.size()));
}

int32_t set_ntfs_modtime(const char* path, int32_t id, int32_t when) {
  FILE* f = nullptr;
  // Id 0 means that no open stream is given and the path alone names the file.
  if (id != 0) {
    Stream* s = stream(uint32_t(id));
    if (!s) return 0;
    f = s->f;
  }
  nrv_utimbuf t{when, when};
  return nrv_SetFileTimes(path, f, &t) == 0;
}

const char* fgets_(int32_t id) {
  Stream* s = stream(uint32_t(id));
  read_buffer.assign(size_t(FGETS_MAX), '\0');
  // A longer line comes in pieces: 3000 characters arrive as 1998 on the first call and the rest
  // with the newline on the next.
  if (!s || !fgets(read_buffer.data(), FGETS_MAX - 1, s->f)) return "";
  read_buffer.resize(strlen(read_buffer.c_str()));
  if (s->text) crlf_to_lf(read_buffer);
  return read_buffer.c_str();
}

int32_t write_all(int32_t id, const void* data, size_t n) {
  Stream* s = stream(uint32_t(id));
  if (!s) return 0;
  return fwrite(data, 1, n, s->f) == n ? 1 : 0;
}
int32_t fwrite_(int32_t id, const char* text) { return write_all(id, text, strlen(text)); }
int32_t fwrite_bin(int32_t id, const bnry* b) {
  return write_all(id, b ? b->bytes : nullptr, b ? size_t(b->length) : 0);
}

int32_t fclose_(int32_t id) {
  Stream* s = stream(uint32_t(id));
  if (!s) return EOF;
  // A standard stream is only flushed, as the process still needs it.
  int rc = s->standard ? fflush(s->f) : fclose(s->f);
  // Has to precede modh_free, whose release would otherwise close the same FILE twice.
  s->f = nullptr;
  modh_free(modh_kind::stream, uint32_t(id));
  return rc == 0 ? 0 : EOF;
}
int32_t flush_(int32_t id) {
  Stream* s = stream(uint32_t(id));
  return s ? (fflush(s->f) == 0 ? 0 : EOF) : EOF;
}
int32_t stdin_() { return int32_t(standard_handle(stdin)); }
int32_t stdout_() { return int32_t(standard_handle(stdout)); }
int32_t stderr_() { return int32_t(standard_handle(stderr)); }

// --- Console input ------------------------------------------------------------------------
int echo_off_flag = 0;
// Set by interrupt_fgetsnb, usually reached through the event pass, and cleared when a console
// read starts, so an interrupt before the read has no effect.
volatile int interrupt_flag = 0;
// One pass of the event loop when the remote-call layer runs one, else the
// queued callbacks and pending signals.
int default_pass() {
  const rfcreq_session* s = rfcreq_get_session();
  return s && s->event_loop_pass ? s->event_loop_pass() : callback_run_queued();
}
int (*event_pass)() = default_pass;

void echo_off(int32_t flag) { echo_off_flag = flag; }
void interrupt_fgetsnb() { interrupt_flag = 1; }

// Terminal in raw mode for the life of one console read.
struct RawTerminal {
  termios saved{};
  bool on = false;
  RawTerminal() {
    if (tcgetattr(0, &saved) != 0) return;
    termios raw = saved;
    // Without ICANON bytes arrive as they are typed and not by line; without ECHO the terminal
    // shows nothing, leaving the echo to console_line. Signal keys keep working because ISIG is
    // untouched.
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // The destructor restores the settings only if this change succeeded.
    on = tcsetattr(0, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (on) tcsetattr(0, TCSANOW, &saved);
  }
};

// Waits at most POLL_MS, which bounds the pause between event passes. A poll broken by a signal
// counts as no input, and the caller's loop goes round again.
bool input_waiting() {
  pollfd p{0, POLLIN, 0};
  return poll(&p, 1, POLL_MS) > 0;
}

// One line of standard input read while the event loop keeps turning.  The
// stream must be standard input; echo shows what is typed only when echo
// is wanted (the password reader never echoes).
const char* console_line(int32_t id, std::string& line, bool echo) {
  line.clear();
  interrupt_flag = 0;
  Stream* s = stream(uint32_t(id));
  if (!s || s->f != stdin) {
    platform_errno = EBADF;
    return "";
  }
  bool console = isatty(0);
  RawTerminal raw_mode;
  // A terminal that refuses raw mode is read like a pipe, without echo or editing here.
  if (console && !raw_mode.on) console = false;
  fflush(stdout);
  for (;;) {
    if (event_pass) event_pass();
    if (interrupt_flag) {
      line.clear();
      return "";
    }
    if (!input_waiting()) continue;
    unsigned char c;
    // Reads the descriptor directly, because poll cannot see bytes that stdio has already taken
    // into its own buffer.
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A partial line is dropped at the end of input, so the caller gets an empty text.
    if (n <= 0) {  // end of input
      line.clear();
      return "";
    }
    if (!console) {
      line.push_back(char(c));
      // Piped input stops at a newline or at 1023 bytes; the rest of a long line is left for the
      // next read.
      if (c == '\n' || line.size() >= size_t(CONSOLE_MAX - 1)) break;
      continue;
    }
    if (c == 4) {  // Ctrl-D
      if (echo) fputs("\n", stdout), fflush(stdout);
      line.clear();
      return "";
    }
    if (c == '\r' || c == '\n') {
      if (echo) fputs("\n", stdout), fflush(stdout);
      line.push_back('\n');
      break;
    }
    if (c == 8 || c == 127) {
      if (!line.empty()) {
        line.pop_back();
        // Steps back, blanks the character and steps back again.
        if (echo) fputs("\b \b", stdout), fflush(stdout);
      }
      continue;
    }
    line.push_back(char(c));
    if (echo) fputc(c, stdout), fflush(stdout);
    // At 1022 characters the line is ended as if Enter had been pressed, giving 1023 with the
    // newline.
    if (line.size() >= size_t(CONSOLE_MAX - 2)) {
      line.push_back('\n');
      if (echo) fputs("\n", stdout), fflush(stdout);
      break;
    }
  }
  if (!console) crlf_to_lf(line);
  return line.c_str();
}

const char* fgetsnb(int32_t id) {
  static std::string line;
  return console_line(id, line, !echo_off_flag);
}
// Has a buffer of its own, so a later fgetsnb does not overwrite the password.
const char* fgetpassword(int32_t id) {
  static std::string line;
  return console_line(id, line, false);
}

// --- Whole files ----------------------------------------------------------------------------
const char* read_file(const char* path) {
  const char* t = kivio_read_whole(path, true, nullptr);
  return t ? t : "";
}
const bnry* read_file_bin(ccall_result* r, const char* path) {
  int64_t n = 0;
  const char* t = kivio_read_whole(path, false, &n);
  return bnry_create(r->pool, reinterpret_cast<const unsigned char*>(t), t ? int32_t(n) : 0);
}

int32_t write_whole(const char* path, const char* mode, const void* data, size_t n) {
  FILE* f = FileSys_Open(path, mode);
  if (!f) return 0;
  bool ok = fwrite(data, 1, n, f) == n;
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, since buffered bytes may fail only when they are flushed.
  ok = fclose(f) == 0 && ok;
  return ok ? 1 : 0;
}
int32_t write_file(const char* path, const char* text) {
  return write_whole(path, "w", text, strlen(text));
}
int32_t write_file_bin(const char* path, const bnry* b) {
  return write_whole(path, "wb", b ? b->bytes : nullptr, b ? size_t(b->length) : 0);
}

// --- Values and bytes -----------------------------------------------------------------------
void dump_data(dval* value, int32_t id) {
  Stream* s = stream(uint32_t(id));
  if (!s) return;
  dutl_dump(value, 0, s->f);
}
int32_t data_size(dval* value) { return dutl_size(value); }

int32_t checksum(const char* path) {
  FILE* f = FileSys_Open(path, "rb");
  if (!f) return 0;
  unsigned char sum = 0;
  unsigned char buf[4095];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    for (size_t i = 0; i < n; i++) sum = (unsigned char)(sum + buf[i]);
  fclose(f);
  return sum;
}

int32_t set_stdout_bin() {
  // Only the mode word is remembered; the stream itself is not touched. The first call answers
  // MODE_TEXT, later ones MODE_BINARY.
  static int mode = MODE_TEXT;
  int former = mode;
  mode = MODE_BINARY;
  return former;
}

int32_t scan_bnry(const bnry* data, const bnry* set, int32_t count_all) {
  if (!data || !set) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < data->length; i++)
    for (int32_t j = 0; j < set->length; j++)
      if (data->bytes[i] == set->bytes[j]) {
        // Without count_all the first match answers 1. Otherwise matching pairs are counted, so a
        // byte listed twice in set counts twice: "aba" against "aa" gives 4.
        if (!count_all) return 1;
        n++;
      }
  return n;
}

int32_t filename_hash(const char* text) {
  uint32_t h = 0;
  for (const char* p = text; *p; p++) {
    // Characters are sign-extended before they are added, so bytes above 127 subtract. "ab" gives
    // 97, then 97 * 16 + 98 = 1650.
    h = (h << 4) + uint32_t(int32_t(static_cast<signed char>(*p)));
    uint32_t g = h & 0xF0000000u;
    // The top four bits are folded into bits 4 to 7 and then cleared, so the hash stays within 28
    // bits and is never negative.
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return int32_t(h);
}

}  // namespace

const char* kivio_read_password(int32_t stream) { return fgetpassword(stream); }
void kivio_set_echo_flag(int32_t flag) { echo_off(flag); }

// On success the handle owns f and closes it when freed. With 0, f is not closed here.
uint32_t kivio_stream_new(FILE* f, bool text) {
  uint32_t id = modh_new(modh_kind::stream, new Stream{f, text, false}, release_stream);
  if (!id) platform_errno = EMFILE;
  return id;
}

FILE* kivio_stream_of(uint32_t id) {
  Stream* s = stream(id);
  return s ? s->f : nullptr;
}

const char* kivio_read_whole(const char* path, bool text, int64_t* length) {
  whole_buffer.clear();
  int64_t size = FileSys_GetSize(path);
  if (size < 0) return nullptr;
  // Checked before opening, so an oversized file is refused and not cut short.
  if (size >= KIVIO_FILE_MAX) {
    fprintf(stderr, "File '%s' is too big (%lld) to be read into memory\n", path, (long long)size);
    return nullptr;
  }
  FILE* f = FileSys_Open(path, text ? "r" : "rb");
  if (!f) return nullptr;
  // The limit is applied again because the file may have grown since its size was taken.
  read_upto(f, KIVIO_FILE_MAX - 1, whole_buffer);
  fclose(f);
  if (text) crlf_to_lf(whole_buffer);
  // Counted after folding, so it can be less than the size on disk. On failure it is not written.
  if (length) *length = int64_t(whole_buffer.size());
  return whole_buffer.c_str();
}

// A null pass is accepted: console reads then only poll for input.
void kivio_set_event_pass(int (*pass)()) { event_pass = pass; }

const ccall_entry mod_kivio_table[] = {
    CCALL_ROW("kivio:Kivio_print", print),
    CCALL_ROW("kivio:Kivio_fopen", fopen_),
    CCALL_ROW("kivio:Kivio_fread", fread_),
    CCALL_ROW("kivio:Kivio_fread_bin", fread_bin),
    CCALL_ROW("kivio:Kivio_set_NTFS_modtime", set_ntfs_modtime),
    CCALL_ROW("kivio:Kivio_echo_off", echo_off),
    CCALL_ROW("kivio:Kivio_fgets", fgets_),
    CCALL_ROW("kivio:Kivio_fgetsnb", fgetsnb),
    CCALL_ROW("kivio:Kivio_fgetpassword", fgetpassword),
    CCALL_ROW("kivio:Kivio_interrupt_fgetsnb", interrupt_fgetsnb),
    CCALL_ROW("kivio:Kivio_fwrite", fwrite_),
    CCALL_ROW("kivio:Kivio_fputs", fwrite_),
    CCALL_ROW("kivio:Kivio_fwrite_bin", fwrite_bin),
    CCALL_ROW("kivio:Kivio_fclose", fclose_),
    CCALL_ROW("kivio:Kivio_flush", flush_),
    CCALL_ROW("kivio:Kivio_stdin", stdin_),
    CCALL_ROW("kivio:Kivio_stdout", stdout_),
    CCALL_ROW("kivio:Kivio_stderr", stderr_),
    CCALL_ROW("kivio:Kivio_read_file", read_file),
    CCALL_ROW("kivio:Kivio_read_file_bin", read_file_bin),
    CCALL_ROW("kivio:Kivio_write_file", write_file),
    CCALL_ROW("kivio:Kivio_write_file_bin", write_file_bin),
    CCALL_ROW("kivio:Kivio_dump_data", dump_data),
    CCALL_ROW("kivio:Kivio_data_size", data_size),
    CCALL_ROW("kivio:Kivio_log_message", log_message),
    CCALL_ROW("kivio:Kivio_checksum", checksum),
    CCALL_ROW("kivio:Kivio_set_stdout_bin", set_stdout_bin),
    CCALL_ROW("kivio:Kivio_scan_bnry", scan_bnry),
    CCALL_ROW("kivio:Kivio_fileName_hash", filename_hash),
    CCALL_ROW("kivio:Kivio_set_personal_logfile", set_personal_logfile),
    CCALL_END,
};
