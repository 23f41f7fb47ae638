// Remote copy.  One Session holds a transfer's connection (or none for a
// local copy), its message count and its last message; the sender and the
// receiver are its methods.  Every record line is read against
// RCP_RECORD_MAX and every field parsed strictly, so a hostile peer gets a
// protocol error, never a path outside the target or an unbounded walk.
#include "zep/rcp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"

namespace {

// Numbers parsed against this limit stay below 2^63, so the casts of times to int64_t in receive()
// cannot turn them negative.
constexpr uint64_t RCP_SIZE_LIMIT = uint64_t(1) << 63;

// The peer's reply as response() reads it. Byte 0 is ok, byte 1 with a complete line is a warning
// after which the transfer can go on, and any other byte, an overlong or cut line or a lost
// connection is fatal.
enum class Answer { ok, warning, fatal };

// Holds the times of a T record until the next C or D record takes them. The flag is needed
// because 0 is a valid time.
struct FileTimes {
  bool set = false;
  int64_t mtime = 0, atime = 0;
};

// Borrows the descriptors and the options: the destructor closes nothing, so whoever opened the
// connection closes it, and the options must outlive the session. An out of -1 makes a session
// without a connection, whose message() only prints and counts.
class Session {
 public:
  Session(const rcp_options& o, int in, int out) : o_(o), in_(in), out_(out) {}

  // A message on standard error, counted; during a transfer also sent to
  // the peer as a warning answer.
  void message(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[2 * RCP_RECORD_MAX];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    note(text);
    if (connected()) {
      std::string answer = "\1" + std::string(text);
      // The peer collects the text with read_line, so without a newline it would run on into the
      // next record.
      if (answer.back() != '\n') answer += '\n';
      send(answer.data(), answer.size());
    }
  }
  // A message on standard error only.
  void note(const char* text) {
    fputs(text, stderr);
    errors_++;
    last_ = text;
  }
  // A protocol error: the receive ends.
  void protocol(const char* what) { message("rcp: invalid protocol: %s\n", what); }

  bool connected() const { return out_ >= 0 && !lost_; }
  // Repeats partial writes until everything is out. A failed write sets lost_, which makes
  // connected() false and so stops the sending loops. Without a connection the result is false
  // unless n is 0.
  bool send(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0 && out_ >= 0) {
      ssize_t w = write(out_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        lost_ = true;
        return false;
      }
      p += w;
      n -= size_t(w);
    }
    return n == 0;
  }
  bool send_text(const std::string& t) { return send(t.data(), t.size()); }
  // The byte sent is the NUL of the empty literal, which response() on the other side takes as ok.
  bool send_ok() { return send("", 1); }

  // One byte from the peer, or -1 at its end or on an error.
  int read_byte() {
    if (pos_ == len_) {
      if (lost_) return -1;
      ssize_t n;
      do n = read(in_, buf_, sizeof buf_);
      while (n < 0 && errno == EINTR);
      if (n <= 0) {
        lost_ = true;
        return -1;
      }
      pos_ = 0;
      len_ = size_t(n);
    }
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  // Up to n bytes of data; 0 at the end of the connection.
  size_t read_data(char* to, size_t n) {
    // Bytes that read_byte has already buffered come first, since file data can arrive in the same
    // read as an answer or a record. With 100 bytes asked for and 30 buffered this call gives 30,
    // and the next one reads the connection straight into the caller's block.
    if (pos_ == len_) {
      if (lost_) return 0;
      ssize_t r;
      do r = read(in_, to, n);
      while (r < 0 && errno == EINTR);
      if (r <= 0) {
        lost_ = true;
        return 0;
      }
      return size_t(r);
    }
    size_t k = std::min(n, len_ - pos_);
    memcpy(to, buf_ + pos_, k);
    pos_ += k;
    return k;
  }
  // The rest of a line up to its newline (not kept); false when the
  // connection ends first or the line is too long.
  bool read_line(std::string& line, bool* too_long) {
    *too_long = false;
    for (;;) {
      int c = read_byte();
      if (c < 0) return false;
      if (c == '\n') return true;
      // Tested before the byte is added, so a line of exactly RCP_RECORD_MAX bytes still passes
      // when its newline follows. The record letter that receive() puts in front counts too.
      if (line.size() >= size_t(RCP_RECORD_MAX)) {
        *too_long = true;
        return false;
      }
      line.push_back(char(c));
    }
  }
  // The peer's answer; a warning or fatal text is printed and counted.
  Answer response() {
    int c = read_byte();
    if (c < 0) {
      lost_connection();
      return Answer::fatal;
    }
    if (c == 0) return Answer::ok;
    std::string text;
    bool too_long = false;
    bool whole = read_line(text, &too_long);
    // A byte 1 followed directly by a newline is what receive_file sends under count_only and for
    // an unchanged file. It raises counted_ and not errors_, so a skipped file is no failure.
    if (c == 1 && text.empty() && whole) {
      counted_++;  // a file the peer counted or kept as it was
      return Answer::warning;
    }
    text += '\n';
    note(text.c_str());
    if (c == 1 && whole) return Answer::warning;
    if (!whole && !too_long) lost_connection();
    return Answer::fatal;
  }
  void lost_connection() {
    // A directory send still calls response() after the loss has stopped its loop, so the same
    // loss can get here more than once; it is printed and counted once.
    if (lost_reported_) return;
    lost_reported_ = true;
    lost_ = true;
    note("rcp: lost connection\n");
  }

  int result() const {
    // A lost or failed transfer gives -1 whatever was counted before. Otherwise the result is the
    // number of files under count_only and the number of messages in the other modes, so 0 there
    // means that nothing was reported.
    if (lost_reported_ || failed_) return -1;
    return o_.count_only ? counted_ : errors_;
  }
  void fail() { failed_ = true; }
  void count() { counted_++; }
  // The result of a transfer of its own, added to this one's.
  void add(int result, const char* last) {
    (o_.count_only ? counted_ : errors_) += result;
    if (*last) last_ = last;
  }
  const char* last() const { return last_.c_str(); }

  // --- Sending --------------------------------------------------------------------------------
  void send_files(int argc, char** argv) {
    for (int i = 0; i < argc && connected(); i++) send_path(argv[i], 0);
  }

  // --- Receiving -------------------------------------------------------------------------------
  // Receives into target; expected (or null) is the one name a requested
  // single file must carry.  false when the receive must end.
  bool receive(const std::string& target, int depth, const char* expected);

 private:
  void send_path(const std::string& path, int depth);
  bool send_times(const struct stat& st);
  void send_directory(const std::string& path, const struct stat& st, int depth);
  bool receive_file(const std::string& path, unsigned mode, uint64_t size, const FileTimes& t);
  bool finish_file(int fd, const std::string& path, unsigned mode, uint64_t size,
                   const FileTimes& t, int write_error);

  const rcp_options& o_;
  int in_, out_;
  char buf_[RCP_BLOCK * 8];
  size_t pos_ = 0, len_ = 0;
  // lost_ alone only stops further input and output: the ordinary end of input at the top level of
  // a receive sets it too. The result becomes -1 only through lost_reported_ or failed_.
  bool lost_ = false, lost_reported_ = false, failed_ = false;
  int errors_ = 0, counted_ = 0;
  std::string last_;
};

const char* last_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // The pointer leads into path, which must stay alive and unchanged while it is used. For "a/b"
  // it gives "b", and a text without a slash comes back whole.
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

bool Session::send_times(const struct stat& st) {
  char rec[64];
  // Times travel as whole seconds; the zeros fill the two fraction fields that receive() checks
  // and then drops.
  snprintf(rec, sizeof rec, "T%lld 0 %lld 0\n", (long long)st.st_mtime, (long long)st.st_atime);
  return send_text(rec) && response() == Answer::ok;
}

void Session::send_path(const std::string& path, int depth) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // The type, size and times come from the open descriptor, so they describe the very file whose
  // data is read below, even if the name is given to another one meanwhile.
  if (fd < 0 || fstat(fd, &st) != 0) {
    message("rcp: %s: %s\n", path.c_str(), strerror(errno));
    if (fd >= 0) close(fd);
    return;
  }
  if (S_ISDIR(st.st_mode) && o_.recursive) {
    close(fd);
    send_directory(path, st, depth);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    message("rcp: %s: not a plain file\n", path.c_str());
    return;
  }
  if (o_.preserve && !send_times(st)) {
    close(fd);
    return;
  }
  char rec[RCP_RECORD_MAX + 64];
  snprintf(rec, sizeof rec, "C%04o %lld %s\n", unsigned(st.st_mode & 07777),
           (long long)st.st_size, last_name(path));
  // A warning skips the data as well. The receiver gives one for a file that it only counts, finds
  // unchanged or cannot open, and then waits for the next record, so data sent now would be parsed
  // as records.
  if (!send_text(rec) || response() != Answer::ok) {
    close(fd);
    return;
  }
  // Exactly the announced size goes, padded with zeros when the file
  // shrank or a read failed, so the peer stays in step.
  int read_error = 0;
  char block[RCP_BLOCK];
  for (off_t done = 0; done < st.st_size && connected();) {
    size_t want = size_t(std::min<off_t>(RCP_BLOCK, st.st_size - done));
    // After the first read error the file is not read again: the rest of the announced size goes
    // out as zeros, and the error is reported once the data is through.
    ssize_t n = read_error ? 0 : read(fd, block, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error = errno;
    if (n <= 0) {
      memset(block, 0, want);
      n = ssize_t(want);
    }
    send(block, size_t(n));
    done += n;
  }
  close(fd);
  if (read_error)
    message("rcp: %s: %s\n", path.c_str(), strerror(read_error));
  else
    send_ok();
  response();
}

void Session::send_directory(const std::string& path, const struct stat& st, int depth) {
  DIR* d = opendir(path.c_str());
  if (!d) {
    message("rcp: %s: %s\n", path.c_str(), strerror(errno));
    return;
  }
  if ((o_.preserve && !send_times(st)) || depth >= RCP_DEPTH_MAX) {
    if (depth >= RCP_DEPTH_MAX) message("rcp: %s: directories nest too deep\n", path.c_str());
    closedir(d);
    return;
  }
  char rec[RCP_RECORD_MAX + 64];
  // The size field is 0 because receive() parses one for both record kinds but uses it for files
  // only.
  snprintf(rec, sizeof rec, "D%04o %d %s\n", unsigned(st.st_mode & 07777), 0, last_name(path));
  // Without an ok the receiver has not entered the directory, so neither its entries nor the E
  // record may follow. An E that nobody expects would close the level above, or be a protocol
  // error at the top.
  if (!send_text(rec) || response() != Answer::ok) {
    closedir(d);
    return;
  }
  while (dirent* e = readdir(d)) {
    if (!connected()) break;
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    // Only this entry is left out; the rest of the directory is still sent.
    if (path.size() + 1 + strlen(e->d_name) >= size_t(RCP_PATH_MAX)) {
      message("%s%c%s: name too long.\n", path.c_str(), '/', e->d_name);
      continue;
    }
    send_path(path + "/" + e->d_name, depth + 1);
  }
  closedir(d);
  send_text("E\n");
  response();
}

// Digits of a number below limit at *p, ended by the delimiter.
bool parse_number(const char*& p, char delimiter, uint64_t limit, uint64_t* out, int base) {
  // On success p stands behind the delimiter, ready for the next field. When the delimiter is the
  // NUL, p ends up beyond the text and must not be read again. On failure the output is untouched,
  // but p may have moved.
  const char* start = p;
  uint64_t v = 0;
  for (; *p >= '0' && *p < char('0' + base); p++) {
    uint64_t d = uint64_t(*p - '0');
    // Tests v * base + d against limit - 1 without computing a product that could overflow. With
    // limit 1000000 and base 10, v = 99999 and d = 9 give (999999 - 9) / 10 = 99999, so 999999 is
    // accepted; from v = 100000 on, every further digit is refused.
    if (v > (limit - 1 - d) / uint64_t(base)) return false;
    v = v * uint64_t(base) + d;
  }
  if (p == start || *p != delimiter) return false;
  p++;
  *out = v;
  return true;
}

// A name that stays inside the target directory.
bool name_is_safe(const std::string& name) {
  // What passes is a single path component, so target + "/" + name is a direct entry of the
  // target. A backslash is refused like a slash. Links are not seen here: receive() and
  // receive_file deal with them through lstat and O_NOFOLLOW.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

unsigned masked_mode(unsigned mode) {
  // The mask can only be read by setting it, so it is put back at once. Only the nine permission
  // bits of the peer's mode are kept: 04777 under a mask of 022 gives 0755.
  mode_t mask = umask(0);
  umask(mask);
  return mode & 0777 & ~unsigned(mask);
}

// One call handles one directory level: a D record calls it again for the directory, and the E
// record ends that call. True means that the level ended in order; false passes up through all
// levels and ends the whole receive.
bool Session::receive(const std::string& target, int depth, const char* expected) {
  struct stat st;
  // A target that does not exist counts as no directory, and the received file then takes the
  // target's own name.
  bool is_dir = stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (depth == 0 && o_.target_dir && !is_dir) {
    message("rcp: %s: %s.\n", target.c_str(), strerror(ENOTDIR));
    return false;
  }
  // At depth 0 this is the start that rcp_source_on waits for before its first record; deeper down
  // it is the answer to the D record that led here.
  send_ok();
  FileTimes times;
  for (;;) {
    int c = read_byte();
    // Between records, the end of input is the normal finish at the top level. Inside a directory
    // the E record is still due, so there it is a lost connection.
    if (c < 0) {
      if (depth > 0) lost_connection();
      return depth == 0;
    }
    std::string line(1, char(c));
    bool too_long = false;
    if (c != '\n' && !read_line(line, &too_long)) {
      if (too_long)
        protocol("record too long");
      else
        lost_connection();
      return false;
    }
    const char* p = line.c_str() + 1;
    switch (c) {
      case '\n':
        protocol("unexpected <newline>");
        return false;
      case 1:
      case 2:
        // A message from the sender, such as a file it could not open. It gets no answer, because
        // send_path does not wait for one there and would take it for the reply to its next
        // record.
        note((line.substr(1) + "\n").c_str());
        if (c == 2) return false;
        continue;
      case 'E':
        if (depth == 0 || line.size() != 1) {
          protocol("unexpected end of directory");
          return false;
        }
        send_ok();
        return true;
      case 'T': {
        uint64_t mt, mu, at, au;
        // The last field must end at the line's NUL, so trailing text makes the record invalid.
        // The fractions are checked for range but not kept.
        if (!parse_number(p, ' ', RCP_SIZE_LIMIT, &mt, 10) ||
            !parse_number(p, ' ', 1000000, &mu, 10) ||
            !parse_number(p, ' ', RCP_SIZE_LIMIT, &at, 10) ||
            !parse_number(p, '\0', 1000000, &au, 10)) {
          protocol("time not delimited");
          return false;
        }
        times = {true, int64_t(mt), int64_t(at)};
        send_ok();
        continue;
      }
      case 'C':
      case 'D':
        break;
      default:
        message("rcp: %s\n", line.c_str());
        return false;
    }
    // Mode: four octal digits, then a blank.
    uint64_t mode = 0, size = 0;
    // The NUL is below '0', so a short line stops the loop before anything beyond its end is read.
    for (int k = 0; k < 4; k++)
      if (p[k] < '0' || p[k] > '7') {
        protocol("bad mode");
        return false;
      }
    if (p[4] != ' ') {
      protocol("mode not delimited");
      return false;
    }
    // Cannot fail after the checks above: four octal digits are at most 07777, below the limit
    // 010000. The call also moves p to the size field.
    parse_number(p, ' ', 010000, &mode, 8);
    if (!parse_number(p, ' ', RCP_SIZE_LIMIT, &size, 10)) {
      protocol("size not delimited");
      return false;
    }
    // The name is the whole rest of the line, blanks included.
    std::string name = p;
    if (!name_is_safe(name) || (expected && depth == 0 && name != expected)) {
      message("rcp: unexpected filename: %s\n", name.c_str());
      return false;
    }
    // When the target is no directory the name has served only for the checks, and the data goes
    // to the target path itself.
    std::string path = is_dir ? target + "/" + name : target;
    if (path.size() >= size_t(RCP_PATH_MAX)) {
      message("%s%c%s: name too long.\n", target.c_str(), '/', name.c_str());
      return false;
    }
    if (c == 'D') {
      if (!o_.recursive) {
        message("rcp: received directory without -r\n");
        return false;
      }
      if (depth + 1 > RCP_DEPTH_MAX) {
        message("rcp: %s: directories nest too deep\n", path.c_str());
        return false;
      }
      struct stat ds;  // a link in the target is never entered
      if (lstat(path.c_str(), &ds) == 0) {
        if (!S_ISDIR(ds.st_mode)) {
          message("rcp: %s: %s\n", path.c_str(), strerror(ENOTDIR));
          // The message has already answered the D record, so the sender skips this directory. Its
          // times are dropped, or a next record without a T of its own would take them.
          times = {};
          continue;
        }
      } else if (!o_.count_only && mkdir(path.c_str(), masked_mode(unsigned(mode)) | 0700) != 0) {
        message("rcp: %s: %s\n", path.c_str(), strerror(errno));
        times = {};
        continue;
      }
      FileTimes dir_times = times;
      times = {};
      if (!receive(path, depth + 1, nullptr)) return false;
      // Nothing was created in this mode, so there is nothing to set times or a mode on.
      if (o_.count_only) continue;
      // Done after the contents, because creating entries changes a directory's modification time.
      // The final mode also waits: a directory announced as 0555 is made as 0755, since the added
      // 0700 lets its files be created, and gets 0555 only here.
      if (o_.preserve && dir_times.set) {
        timeval tv[2] = {{time_t(dir_times.atime), 0}, {time_t(dir_times.mtime), 0}};
        if (utimes(path.c_str(), tv) != 0)
          message("rcp: can't set times on %s: %s\n", path.c_str(), strerror(errno));
      }
      if (o_.preserve && chmod(path.c_str(), masked_mode(unsigned(mode))) != 0)
        message("%s: set mode: %s\n", path.c_str(), strerror(errno));
      continue;
    }
    FileTimes file_times = times;
    times = {};
    if (!receive_file(path, unsigned(mode), size, file_times)) return false;
  }
}

// The data of one file record into path; false when the receive must end.
bool Session::receive_file(const std::string& path, unsigned mode, uint64_t size,
                           const FileTimes& t) {
  if (o_.count_only) {
    count();
    // This warning takes the place of the ok, so the sender moves on without sending the data.
    return send("\1\n", 2);
  }
  struct stat st;
  // Without a T record there is nothing to compare, and the file is copied. An odd time may differ
  // by one second, as on a file system that stores times in steps of two: 101 matches 100, 101 and
  // 102, while 100 matches only 100.
  if (o_.skip_unchanged && t.set && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      uint64_t(st.st_size) == size &&
      (st.st_mtime == t.mtime || (t.mtime % 2 != 0 && (st.st_mtime == t.mtime - 1 ||
                                                       st.st_mtime == t.mtime + 1))))
    return send("\1\n", 2);
  // Never written through a link: it could point out of the target.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, masked_mode(mode));
  if (fd < 0) {
    if (errno == ELOOP)
      message("rcp: %s: is a symbolic link\n", path.c_str());
    else
      message("rcp: %s: %s\n", path.c_str(), strerror(errno));
    // The message was the answer to the C record, so the sender skips this file and the receive
    // goes on while the connection lasts.
    return connected();
  }
  send_ok();
  int write_error = 0;
  char block[RCP_BLOCK];
  for (uint64_t done = 0; done < size;) {
    // Never asks for more than the file has left, so the sender's closing answer stays unread for
    // response() in finish_file.
    size_t want = size_t(std::min<uint64_t>(RCP_BLOCK, size - done));
    size_t n = read_data(block, want);
    if (n == 0) {
      close(fd);
      lost_connection();
      return false;
    }
    // After a write error the data is still read to its end, or the rest would be parsed as
    // records. A short write sets no errno and is reported as ENOSPC.
    if (!write_error) {
      ssize_t w = pwrite(fd, block, n, off_t(done));
      if (w != ssize_t(n)) write_error = w < 0 ? errno : ENOSPC;
    }
    done += n;
  }
  return finish_file(fd, path, mode, size, t, write_error);
}

bool Session::finish_file(int fd, const std::string& path, unsigned mode, uint64_t size,
                          const FileTimes& t, int write_error) {
  Answer a = response();  // the sender's end of the data
  if (a == Answer::fatal) {
    close(fd);
    return false;
  }
  // The file is written in place without O_TRUNC, so a longer old one still has its tail: 10 bytes
  // received over 25 leave 15 to cut off here.
  if (!write_error && ftruncate(fd, off_t(size)) != 0)
    message("rcp: can't truncate %s: %s\n", path.c_str(), strerror(errno));
  if (o_.preserve && !write_error) {
    if (t.set) {
      // futimens takes the access time first and the modification time second. It comes after the
      // last write, which would otherwise move the modification time again.
      timespec ts[2] = {{time_t(t.atime), 0}, {time_t(t.mtime), 0}};
      if (futimens(fd, ts) != 0)
        message("rcp: can't set times on %s: %s\n", path.c_str(), strerror(errno));
    }
    if (fchmod(fd, masked_mode(mode)) != 0)
      message("%s: set mode: %s\n", path.c_str(), strerror(errno));
  }
  close(fd);
  if (write_error) {
    message("rcp: %s: %s\n", path.c_str(), strerror(write_error));
    return connected();
  }
  if (a == Answer::ok) send_ok();
  return connected();
}

// --- The client -------------------------------------------------------------------------------
struct Operand {
  bool remote = false;
  std::string user, host, path;
};

// [user "@"] host separator path, the separator found before any backslash.
Operand parse_operand(const char* text, char separator) {
  Operand op;
  // With ":" as the separator, "ann@h1:/tmp/x" gives user "ann", host "h1" and path "/tmp/x", and
  // "h1:" gives the path ".". In "a\b:c" the backslash comes first, so the whole text is a local
  // path.
  for (const char* p = text; *p && *p != '\\'; p++) {
    if (*p != separator) continue;
    std::string who(text, size_t(p - text));
    size_t at = who.find('@');
    op.remote = true;
    op.host = at == std::string::npos ? who : who.substr(at + 1);
    if (at != std::string::npos) op.user = who.substr(0, at);
    op.path = p + 1;
    if (op.path.empty()) op.path = ".";
    return op;
  }
  op.path = text;
  return op;
}

bool user_is_valid(const std::string& user) {
  if (user.empty()) return false;
  for (char c : user)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

std::string options_text(const rcp_options& o, bool directory) {
  std::string t = "rcp";
  if (o.recursive) t += " -r";
  if (o.preserve) t += " -p";
  if (directory) t += " -d";
  return t;
}

// The remote shell's connection for the command, or -1 after a message.
int open_remote(Session& s, int port, const Operand& op, const char* local_user,
                const std::string& command) {
  const char* host = op.host.c_str();
  const char* remote_user = op.user.empty() ? local_user : op.user.c_str();
  // Cleared so that a failure which sets no errno is reported as a refused connection and not with
  // a stale error.
  errno = 0;
  int sock = nrv_rcmd(&host, port, local_user, remote_user, command.c_str(), nullptr);
  if (sock < 0) {
    std::string t = std::string("rcp: rcmd: ") + strerror(errno ? errno : ECONNREFUSED) + "\n";
    s.note(t.c_str());
    s.fail();
  }
  return sock;
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir + "/" + last_name(name);
}

void copy_local(Session& s, const rcp_options& o, const std::string& from, std::string to) {
  struct stat st;
  // An existing directory as destination receives the file under its own last name; anything else
  // is taken as the file to write.
  if (stat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) to = joined(to, from);
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat fs;
  if (in < 0 || fstat(in, &fs) != 0 || !S_ISREG(fs.st_mode)) {
    if (in >= 0) close(in);
    s.note("rcp: source cannot be opened\n");
    return;
  }
  if (o.count_only) {
    close(in);
    s.count();
    return;
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, masked_mode(fs.st_mode));
  if (out < 0) {
    close(in);
    s.note("rcp: dest cannot be opened\n");
    return;
  }
  char block[RCP_LOCAL_BLOCK];
  for (;;) {
    ssize_t n = read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      s.note("rcp: read failed\n");
      break;
    }
    if (n == 0) break;
    if (write(out, block, size_t(n)) != n) {
      s.note("rcp: write failed\n");
      break;
    }
  }
  close(in);
  if (o.preserve) {
    // These times were read before the copy began, so the access time set is not the one the copy
    // itself caused.
    timespec ts[2] = {fs.st_atim, fs.st_mtim};
    char text[RCP_RECORD_MAX];
    if (futimens(out, ts) != 0) {
      snprintf(text, sizeof text, "rcp: %s: set time\n", to.c_str());
      s.note(text);
    }
    if (fchmod(out, masked_mode(fs.st_mode)) != 0) {
      snprintf(text, sizeof text, "rcp: %s: set mode\n", to.c_str());
      s.note(text);
    }
  }
  close(out);
}

thread_local std::string g_last_message;

int finish(const Session& s, const char** message) {
  // Copied out because the session, and its last_ with it, ends with the caller. The pointer holds
  // until the next finish on the same thread.
  g_last_message = s.last();
  if (message) *message = g_last_message.c_str();
  return s.result();
}

// The descriptor the answers of a server half go to: the connection on
// standard input when it is a socket, else standard output.
int answer_fd() {
  struct stat st;
  return fstat(0, &st) == 0 && S_ISSOCK(st.st_mode) ? 0 : 1;
}

}  // namespace

// Quotes the text for a shell: each single quote closes the quoting, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'. The result is one buffer per thread, which the next
// call overwrites.
const char* rcp_shell_quote(const char* text) {
  thread_local std::string out;
  out = "'";
  for (const char* p = text; *p; p++) out += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
  out += "'";
  return out.c_str();
}

int rcp_source_on(int in, int out, const rcp_options& o, int argc, char** argv,
                  const char** message) {
  Session s(o, in, out);
  if (s.response() != Answer::ok) return finish(s, message);  // the receiver's start
  s.send_files(argc, argv);
  return finish(s, message);
}

int rcp_sink_on(int in, int out, const rcp_options& o, const char* target, const char** message) {
  Session s(o, in, out);
  // A receive refused over a live connection has already been counted through its message; only
  // one that also lost the connection is turned into -1.
  if (!s.receive(target, 0, nullptr) && !s.connected()) s.fail();
  return finish(s, message);
}

int rcp_serve_source(const rcp_options& o, int argc, char** argv, const char** message) {
  return rcp_source_on(0, answer_fd(), o, argc, argv, message);
}

int rcp_serve_sink(const rcp_options& o, int argc, char** argv, const char** message) {
  if (argc != 1) {
    Session s(o, 0, answer_fd());
    s.message("rcp: ambiguous target\n");
    return finish(s, message);
  }
  return rcp_sink_on(0, answer_fd(), o, argv[0], message);
}

int rcp_copy(int port, const rcp_options& o, int argc, char** argv, const char** message) {
  // This session has no connection. It gathers the counts and the last message of the transfers
  // below, and each of those runs in a session of its own.
  Session s(o, -1, -1);
  if (argc < 2) {
    fputs("use: rcp [-psnb] f1 f2\n     rcp [-rbpsn] f1 ... fn directory\n", stderr);
    return -1;
  }
  nrv_passwd* me = nrv_getpwuid(nrv_getuid());
  if (!me) {
    char t[64];
    snprintf(t, sizeof t, "rcp: unknown user %d.\n", nrv_getuid());
    s.note(t);
    s.fail();
    return finish(s, message);
  }
  // All operands are parsed and checked before the first connection, so a bad user name stops the
  // command before anything is copied.
  std::vector<Operand> ops;
  for (int i = 0; i < argc; i++) {
    ops.push_back(parse_operand(argv[i], o.separator));
    if (ops.back().remote && !ops.back().user.empty() && !user_is_valid(ops.back().user)) {
      std::string t = "rcp: invalid user name " + ops.back().user + "\n";
      s.note(t.c_str());
      s.fail();
      return finish(s, message);
    }
  }
  const Operand target = ops.back();
  ops.pop_back();
  bool many = ops.size() > 1;
  // Several sources need an existing directory to go into. A local target is checked here; for a
  // remote one the -d in its command leaves the check to the other side.
  if (many && !target.remote) {
    struct stat st;
    int e = stat(target.path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (e) {
      std::string t = "rcp: " + target.path + ": " + strerror(e) + ".\n";
      s.note(t.c_str());
      s.fail();
      return finish(s, message);
    }
  }
  const rcp_options& each = o;
  for (const Operand& src : ops) {
    if (target.remote && src.remote) {
      // Between two remote hosts: the source host runs the copy itself.
      std::string to = (target.user.empty() ? "" : target.user + "@") + target.host +
                       o.separator + target.path;
      std::string command =
          options_text(o, false) + " " + rcp_shell_quote(src.path.c_str()) + " " +
          rcp_shell_quote(to.c_str());
      int sock = open_remote(s, port, src, me->pw_name, command);
      if (sock < 0) return finish(s, message);
      std::string line;
      char c;
      // The copy runs on the source host, and this side reads only the first line that comes back:
      // a nonempty one counts as one error, nothing or an empty line as success.
      while (line.size() < size_t(RCP_RECORD_MAX) && read(sock, &c, 1) == 1 && c != '\n')
        line.push_back(c);
      close(sock);
      if (!line.empty()) {
        std::string t = "rcp: " + line + "\n";
        s.note(t.c_str());
      }
    } else if (target.remote) {
      std::string command = options_text(o, many) + " -t " + rcp_shell_quote(target.path.c_str());
      int sock = open_remote(s, port, target, me->pw_name, command);
      if (sock < 0) return finish(s, message);
      // Each source gets its own connection and its own run of the remote command, so their
      // results are added up afterwards.
      char* one[] = {const_cast<char*>(src.path.c_str())};
      const char* m = nullptr;
      int r = rcp_source_on(sock, sock, each, 1, one, &m);
      close(sock);
      if (r < 0) return -1;
      s.add(r, m);
    } else if (src.remote) {
      std::string command = options_text(o, false) + " -f " + rcp_shell_quote(src.path.c_str());
      int sock = open_remote(s, port, src, me->pw_name, command);
      if (sock < 0) return finish(s, message);
      Session in(each, sock, sock);
      // A file asked for by name must come back under that name.
      std::string wanted = last_name(src.path);
      // A name is required only when the path has no wildcard characters and -r is off. Otherwise
      // receive() gets null and takes any name that name_is_safe accepts.
      bool plain = wanted.find_first_of("*?[") == std::string::npos && !o.recursive;
      if (!in.receive(target.path, 0, plain ? wanted.c_str() : nullptr) && !in.connected())
        in.fail();
      close(sock);
      int r = in.result();
      // A result of -1 is no count and must not reach add(), so it ends the command and the
      // remaining sources are not tried.
      if (r < 0) return finish(in, message);
      s.add(r, in.last());
    } else {
      copy_local(s, o, src.path, target.path);
    }
  }
  return finish(s, message);
}
