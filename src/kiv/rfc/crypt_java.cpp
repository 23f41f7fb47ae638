/*
 * Runs Java helper classes as child processes and talks to them over pipes, each message framed as
 * five decimal digits followed by that many bytes. A typical call starts a helper, writes its
 * frames in a fixed order, reads the answer and ends the helper; the two signed-message helpers
 * instead stay in the shared state and serve later calls. The key pair is held there too, loaded
 * on first use by crypt_load_keys, and both sides of the password exchange feed it to their helper
 * ahead of the peer's key. The shared state has no lock, so calls must come from one thread.
 */
#include "kiv/rfc/crypt_java.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/mod_kivlib.h"
#include "kiv/rfc/esd.h"
#include "norvale/src/norvale.h"
#include "platform/Path.h"
#include "platform/platform_errno.h"
#include "platform/prod.h"
#include "win32/w32_drive.h"

namespace {

// A child process and the parent's ends of its pipes, with -1 for whatever is absent. There is no
// destructor: a path that has started a helper must reach end_helper, or the descriptors stay open
// and the child is not reaped.
struct Helper {
  int pid = -1;
  int to = -1;    // its standard input
  int from = -1;  // its standard output
};

// Lives as long as the process. The two key strings count only while loaded is set, and they are
// replaced together, so halves of different pairs never mix.
struct State {
  int verbose = 0;
  std::string pub, priv;  // the loaded key pair
  bool loaded = false;
  Helper signer, reader;  // the two signed-message helpers
};
State g;

#define VERBOSE(...)                             \
  do {                                           \
    if (g.verbose) fprintf(stderr, __VA_ARGS__); \
  } while (0)

// The volatile pointer keeps the zeroing from being optimised away as stores nobody reads. It must
// come before clear(), which only resets the length and leaves the old bytes in place.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); i++) p[i] = 0;
  s.clear();
}
void wipe(void* buf, size_t n) {
  volatile char* p = static_cast<char*>(buf);
  for (size_t i = 0; i < n; i++) p[i] = 0;
}

// Takes the descriptor by reference and sets it to -1, so closing it again on a later path does
// nothing and cannot hit a number that has been reused since.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A write that reports a reader that went away as EPIPE instead of ending
// the process with the broken-pipe signal.
bool write_all(int fd, const char* buf, size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool ok = true;
  while (n > 0) {
    ssize_t r = write(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = false;
      break;
    }
    buf += r;
    n -= static_cast<size_t>(r);
  }
  int saved = errno;
  // If the caller already had SIGPIPE blocked, a pending one may not come from this write, so it
  // is left alone. Otherwise it has to be consumed before the old mask returns, because unblocking
  // it while pending would deliver it. The zero timeout avoids a wait when no signal is pending.
  if (!ok && saved == EPIPE && !sigismember(&old, SIGPIPE)) {
    struct timespec zero = {0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);  // the signal this write raised
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return ok;
}

// End of file before n bytes is a failure just like a read error, and the buffer may then be
// partly filled.
bool read_all(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A pid of 0 or less means no helper was started and gives -1 without waiting. Otherwise the exit
// code is bits 8 to 15 of the status: 0x0300 gives 3.
int wait_helper(int pid) {
  int status = 0;
  if (pid <= 0 || nrv_waitpid(pid, &status, 0) != pid) return -1;
  return (status >> 8) & 0xFF;
}

// Starts a helper with pipes both ways (either may be left out).
bool start_helper(const char* cls, std::vector<const char*> args, bool input, bool output,
                  Helper& h) {
  // Ends that are not asked for stay -1, and the close and assignment steps below rely on that.
  // The argument list is taken by value so that the NULL which stops crypt_run_java's loop can be
  // added here.
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  args.push_back(nullptr);
  if ((input && !crypt_make_pipe(in)) || (output && !crypt_make_pipe(out))) {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) close_fd(*fd);
    return false;
  }
  h.pid = crypt_run_java(cls, args.data(), input ? in : nullptr, output ? out : nullptr);
  h.to = in[1];
  h.from = out[0];
  // On failure crypt_run_java has closed the pipe ends and set them to -1, so these two closes
  // find nothing left to do.
  if (h.pid < 0) {
    close_fd(h.to);
    close_fd(h.from);
    return false;
  }
  return true;
}

// KVNP and ZepRCFile take the verbose text, then their command word.
bool start_command(const char* cls, const char* command, bool input, bool output, Helper& h) {
  return start_helper(cls, {g.verbose ? "1" : "0", command}, input, output, h);
}

// Closes the parent's ends and reaps the helper; its exit status or -1.
int end_helper(Helper& h) {
  // Both pipes are closed before the wait: a helper still reading its input sees end of file, and
  // one still writing is not stuck on a full pipe. Waiting first could block forever.
  close_fd(h.to);
  close_fd(h.from);
  int code = wait_helper(h.pid);
  h.pid = -1;
  return code;
}

bool frame(int fd, const std::string& bytes) {
  return crypt_pipe_write(fd, bytes.data(), bytes.size());
}

// The string is sized to the maximum first so that crypt_pipe_read can fill it directly, then cut
// to the length received. A failure leaves it empty.
bool read_frame(int fd, std::string& out, size_t max) {
  out.assign(max, '\0');
  long n = crypt_pipe_read(fd, out.data(), max);
  if (n < 0) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(n));
  return true;
}

std::string home_file(const char* dir, const char* name) {
  std::string d = Path_AddName(prod_GetHome(), dir);
  return Path_AddName(d.c_str(), name);
}

// Opens a key file for reading when it is the user's own and nobody else
// may read it; -1 otherwise (ENOENT when it does not exist).
int open_key_file(const char* name) {
  std::string host;
  if (!w32_host_path(name, host)) return -1;
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  // The checks use the open descriptor, not the name, so they apply to the very file that will be
  // read even if the name is pointed elsewhere meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IRGRP | S_IROTH))) {
    fprintf(stderr, "Refusing key file %s: readable by others or not owned by this user\n", name);
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// lstat also counts a symbolic link as existing. Such a key file is then tried by crypt_load_keys
// and turned down by O_NOFOLLOW in open_key_file.
bool exists(const char* name) {
  std::string host;
  struct stat st;
  return w32_host_path(name, host) && lstat(host.c_str(), &st) == 0;
}

// Exactly five digits, leading zeros included: "00042" gives 42, while " 42" padded with blanks
// gives -1. The result is at most 99999, so it cannot overflow.
int parse5(const unsigned char* p) {
  int v = 0;
  for (int i = 0; i < 5; i++) {
    if (p[i] < '0' || p[i] > '9') return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

// Gives a signed-message helper up: the next call starts a new one.
void give_up(Helper& h) { end_helper(h); }

// Hands the key to a running helper, or to a new one when none runs or the
// running one no longer reads.
bool helper_with_key(Helper& h, const char* option, const char* key) {
  std::string k = key;
  // The key is sent again on every call, even to a helper that is already running, so consecutive
  // calls may use different keys. A failed write means that helper is of no more use, and one
  // fresh start is tried.
  if (h.pid > 0 && frame(h.to, k)) return true;
  if (h.pid > 0) give_up(h);
  if (!start_helper(CRYPT_CLASS_MAC, {option}, true, true, h) || !frame(h.to, k)) {
    fprintf(stderr, "attempt to write encrypter failed\n");
    give_up(h);
    return false;
  }
  return true;
}

// The helper stopped reading: says so, then copies what it still wrote to
// standard error, each line marked with the process id.
void broken_pipe(Helper& h) {
  fprintf(stderr, "[%d] Broken pipe!\n", getpid());
  // Closing its input lets the helper finish; the loop below reads until the helper's end of the
  // output pipe is closed, so it would hang on a helper still waiting for input.
  close_fd(h.to);
  std::string rest;
  char buf[512];
  ssize_t n;
  while ((n = read(h.from, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) rest.append(buf, static_cast<size_t>(n));
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find('\n', pos);
    // A last line without a line feed is printed too, and a trailing line feed adds no empty line:
    // "a\nb" and "a\nb\n" both give two lines.
    if (end == std::string::npos) end = rest.size();
    fprintf(stderr, "[%d] %.*s\n", getpid(), static_cast<int>(end - pos), rest.data() + pos);
    pos = end + 1;
  }
}

}  // namespace

void crypt_set_verbose(int flag) { g.verbose = flag ? 1 : 0; }

int crypt_make_pipe(int fds[2]) {
  // Close-on-exec keeps these ends out of other children. A copy of a write end held by another
  // helper would keep the reader from ever seeing end of file.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    fprintf(stderr, "unable to create pipe (%u)\n", static_cast<unsigned>(errno));
    fds[0] = fds[1] = -1;
    return 0;
  }
  return 1;
}

int crypt_run_java(const char* cls, const char* const* args, int* in_pipe, int* out_pipe) {
  const char* home = prod_GetHome();
  std::string program = Path_AddName(home, "jre\\bin\\javaw");
  std::string etc = Path_AddName(home, "etc");
  std::string jar = Path_AddName(home, "lib\\zepjava.jar");
  std::string cp = etc + ";" + jar;
  // An argument vector, not a command line: blanks or quotes in the home
  // cannot change what runs.  The text form is for the verbose line only.
  std::vector<const char*> argv = {program.c_str(), "-cp", cp.c_str(), cls};
  std::string line = program + " -cp " + cp + " " + cls;
  for (size_t i = 0; args && args[i]; i++) {
    argv.push_back(args[i]);
    line += std::string(" ") + args[i];
  }
  argv.push_back(nullptr);
  VERBOSE("creating process to run command: %s\n", line.c_str());
  int in = in_pipe ? in_pipe[0] : -1, out = out_pipe ? out_pipe[1] : -1;
  int pid = norvale_Process_Forkexec32(program.c_str(), argv.data(), in, out, -1, NRV_SHOW_INHERIT);
  // The parent drops the child's ends whether or not the start succeeded. If it kept out_pipe[1],
  // its own reads would not end when the helper exits.
  if (in_pipe) close_fd(in_pipe[0]);
  if (out_pipe) close_fd(out_pipe[1]);
  if (pid <= 0) {
    fprintf(stderr, "CreateProcess failed: GetLastError returned %u\n",
            static_cast<unsigned>(platform_errno));
    if (in_pipe) close_fd(in_pipe[1]);
    if (out_pipe) close_fd(out_pipe[0]);
    return -1;
  }
  return pid;
}

int crypt_pipe_write(int fd, const void* bytes, size_t length) {
  // 99999 is the largest length five digits can hold; a sixth digit would be cut off and put the
  // reader out of step.
  if (length >= CRYPT_FRAME_LIMIT) {
    fprintf(stderr, "attempt to write message too large to crypter (length=%d)\n",
            static_cast<int>(length));
    return 0;
  }
  char digits[6];
  snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(length));
  if (!write_all(fd, digits, 5)) {
    VERBOSE("failed to write message length to crypter\n");
    return 0;
  }
  if (!write_all(fd, static_cast<const char*>(bytes), length)) {
    VERBOSE("failed to write message to crypter\n");
    return 0;
  }
  return 1;
}

long crypt_pipe_read(int fd, void* buffer, size_t capacity) {
  unsigned char digits[5];
  if (!read_all(fd, reinterpret_cast<char*>(digits), 5)) {
    VERBOSE("failed to read message length from crypter\n");
    return -1;
  }
  int len = parse5(digits);
  if (len < 0) {
    VERBOSE("bad message length from crypter\n");
    return -1;
  }
  // The body of an oversized frame stays unread in the pipe, so the next read would take its bytes
  // for a length. The caller has to end the helper after any -1, as the callers here do.
  if (static_cast<size_t>(len) > capacity) {
    VERBOSE("message is too long (length=%d,max=%d)\n", len, static_cast<int>(capacity));
    return -1;
  }
  if (!read_all(fd, static_cast<char*>(buffer), static_cast<size_t>(len))) {
    VERBOSE("failed to read message from crypter\n");
    return -1;
  }
  return len;
}

// The helper answers with two frames, the public key and then the private one. Both are read into
// locals, so a failure at either leaves a pair loaded earlier untouched.
int crypt_make_keys(void) {
  VERBOSE("Generating public key\n");
  Helper h;
  if (!start_command(CRYPT_CLASS_KVNP, "makekey", false, true, h)) {
    fprintf(stderr, "failed to launch key generator\n");
    return 0;
  }
  std::string pub, priv;
  bool ok = read_frame(h.from, pub, CRYPT_EXCHANGE_MAX);
  if (!ok) fprintf(stderr, "failed to read public key\n");
  ok = ok && read_frame(h.from, priv, CRYPT_EXCHANGE_MAX);
  if (!ok && !pub.empty()) fprintf(stderr, "failed to read private key\n");
  end_helper(h);
  if (!ok) return 0;
  crypt_forget_keys();
  g.pub = pub;
  g.priv = priv;
  wipe(priv);
  g.loaded = true;
  return 1;
}

int crypt_read_key_file(const char* name) {
  int fd = open_key_file(name);
  if (fd < 0) return 0;
  struct stat st;
  // Ten length digits and at least two more bytes are the least a pair can take up.
  if (fstat(fd, &st) != 0 || st.st_size < 12) {
    fprintf(stderr, "File too small\n");
    close(fd);
    return 0;
  }
  // Bounds the allocation below, since the size comes straight from the file.
  if (st.st_size > static_cast<off_t>(10 + 2 * CRYPT_FRAME_LIMIT)) {
    fprintf(stderr, "Invalid data\n");
    close(fd);
    return 0;
  }
  std::string buf(static_cast<size_t>(st.st_size), '\0');
  bool got = read_all(fd, buf.data(), buf.size());
  close(fd);
  if (!got) {
    fprintf(stderr, "Read wrong number of values\n");
    wipe(buf);
    return 0;
  }
  // XOR with the same mask undoes what crypt_write_key_file did, so the lengths can only be parsed
  // after this step.
  for (char& c : buf) c = static_cast<char>(c ^ CRYPT_KEY_FILE_MASK);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(buf.data());
  int pl = parse5(p), sl = parse5(p + 5);
  // The two lengths must account for the whole file: with 300 and 500 it has to hold exactly 810
  // bytes. That also keeps both substr calls within the buffer.
  if (pl < 0 || sl < 0 || static_cast<size_t>(10 + pl + sl) != buf.size()) {
    fprintf(stderr, "Invalid data\n");
    wipe(buf);
    return 0;
  }
  crypt_forget_keys();
  g.pub = buf.substr(10, static_cast<size_t>(pl));
  g.priv = buf.substr(10 + static_cast<size_t>(pl), static_cast<size_t>(sl));
  g.loaded = true;
  wipe(buf);
  return 1;
}

int crypt_write_key_file(const char* name) {
  if (!g.loaded && !crypt_make_keys()) return 0;
  // Ten digits and the terminator; only the ten digits go into the file.
  char lens[11];
  snprintf(lens, sizeof lens, "%05u%05u", static_cast<unsigned>(g.pub.size()),
           static_cast<unsigned>(g.priv.size()));
  std::string buf = std::string(lens, 10) + g.pub + g.priv;
  for (char& c : buf) c = static_cast<char>(c ^ CRYPT_KEY_FILE_MASK);
  std::string host;
  int fd = w32_host_path(name, host)
               ? open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)
               : -1;
  // An existing file keeps its mode on open: it is made owner-only first.
  bool ok = fd >= 0 && fchmod(fd, 0600) == 0 && write_all(fd, buf.data(), buf.size());
  // Saved at once, because close and the calls after it may change errno before the message prints
  // it.
  int saved = errno;
  if (fd >= 0 && close(fd) != 0) ok = false;
  wipe(buf);
  if (!ok) fprintf(stderr, "Failed to create file %s (%d)\n", name, saved);
  return ok ? 1 : 0;
}

void crypt_forget_keys(void) {
  wipe(g.pub);
  wipe(g.priv);
  g.loaded = false;
}

// A file that exists but is refused or malformed does not end the search: the installation's key
// is tried next, then a new pair is generated. A generated pair is not written to disk here, so it
// is gone when the process ends.
int crypt_load_keys(void) {
  if (g.loaded) return 1;
  const char* user_home = Path_GetHome(nullptr);
  std::string user = user_home && *user_home ? Path_AddName(user_home, CRYPT_USER_KEY_FILE) : "";
  std::string def = home_file("etc", CRYPT_HOME_KEY_FILE);
  if (!user.empty() && exists(user.c_str())) {
    VERBOSE("Reading user's key\n");
    if (crypt_read_key_file(user.c_str())) return 1;
  }
  if (exists(def.c_str())) {
    VERBOSE("Reading default key\n");
    if (crypt_read_key_file(def.c_str())) return 1;
  }
  return crypt_make_keys();
}

int crypt_send_password(int sock, const char* password) {
  // Nonce and password must fit the helper's exchange buffer: refused before
  // anything reaches the helper or the peer.
  if (!password || strlen(password) > CRYPT_PASSWORD_MAX) {
    fprintf(stderr, "attempt to write password to encrypter failed\n");
    return 0;
  }
  // The sending side speaks first: it sends its public key, gets back the nonce followed by the
  // peer's public key, and answers with the sealed nonce and password. crypt_receive_password runs
  // the same steps mirrored, so a change in the order has to be made in both.
  if (!crypt_load_keys()) return 0;
  Helper h;
  if (!start_command(CRYPT_CLASS_KVNP, "encrypt", true, true, h)) return 0;
  char header[ESD_TAG_LEN + 1];
  char answer[CRYPT_EXCHANGE_MAX];
  size_t len = 0;
  int result = 0;
  if (esd_send_msg(sock, ESD_TAG_WEBUIE, g.pub.data(), g.pub.size()) &&
      esd_read_msg(sock, header, answer, sizeof answer, &len, "unable to read key") &&
      len >= CRYPT_NONCE_LEN) {
    std::string peer(answer + CRYPT_NONCE_LEN, len - CRYPT_NONCE_LEN);
    char text[CRYPT_EXCHANGE_MAX];
    size_t plen = strlen(password);
    // The nonce goes in front of the password, where the receiver compares it. With the longest
    // password this is 4 + 1019 = 1023 bytes, within the 1024 of the buffer.
    memcpy(text, answer, CRYPT_NONCE_LEN);
    memcpy(text + CRYPT_NONCE_LEN, password, plen);
    std::string sealed;
    // The order of the frames is the protocol: own public key, own private key, peer's key, then
    // the text. The chain stops at the first failure, so the sealed text is sent only when every
    // step worked.
    if (!frame(h.to, g.pub)) {
      fprintf(stderr, "attempt to write public key to decrypter failed\n");
    } else if (!frame(h.to, g.priv)) {
      fprintf(stderr, "attempt to write private key to decrypter failed\n");
    } else if (!frame(h.to, peer)) {
      fprintf(stderr, "attempt to write client key to decrypter failed\n");
    } else if (!crypt_pipe_write(h.to, text, CRYPT_NONCE_LEN + plen)) {
      fprintf(stderr, "attempt to write password to encrypter failed\n");
    } else if (!read_frame(h.from, sealed, CRYPT_EXCHANGE_MAX)) {
      fprintf(stderr, "attempt to read encrypted password failed\n");
    } else {
      result = esd_send_msg(sock, ESD_TAG_WEBUIE, sealed.data(), sealed.size());
    }
    wipe(text, sizeof text);
  }
  wipe(answer, sizeof answer);
  end_helper(h);
  return result;
}

int crypt_receive_password(int sock, char* buffer, size_t capacity) {
  unsigned char nonce[CRYPT_NONCE_LEN];
  // A fresh nonce for each exchange ties the answer to it: a sealed password from an earlier one
  // carries other bytes and fails the comparison below, barring a chance repeat.
  if (!buffer || capacity == 0 || getrandom(nonce, sizeof nonce, 0) != sizeof nonce) return 0;
  if (!crypt_load_keys()) return 0;
  Helper h;
  if (!start_command(CRYPT_CLASS_KVNP, "decrypt", true, true, h)) return 0;
  char header[ESD_TAG_LEN + 1];
  char msg[CRYPT_EXCHANGE_MAX];
  size_t len = 0;
  int result = 0;
  std::string plain;
  if (esd_read_msg(sock, header, msg, sizeof msg, &len, "unable to read key")) {
    std::string peer(msg, len);
    std::string hello = std::string(reinterpret_cast<char*>(nonce), sizeof nonce) + g.pub;
    bool sent = esd_send_msg(sock, ESD_TAG_WEBUIE, hello.data(), hello.size());
    bool fed = sent && frame(h.to, g.pub) && frame(h.to, g.priv) && frame(h.to, peer);
    if (fed && esd_read_msg(sock, header, msg, sizeof msg, &len, "unable to read password")) {
      if (!crypt_pipe_write(h.to, msg, len)) {
        broken_pipe(h);
      } else if (read_frame(h.from, plain, CRYPT_EXCHANGE_MAX)) {
        // The plain text is the 4-byte nonce plus the password, and the buffer also needs a
        // terminator. With a capacity of 40, up to 43 bytes pass, which is 39 of password and the
        // zero at index 39.
        if (plain.size() > capacity + 3) {
          fprintf(stderr, "[%ld] password is too long\n", static_cast<long>(getpid()));
        } else if (plain.size() < CRYPT_NONCE_LEN ||
                   memcmp(plain.data(), nonce, CRYPT_NONCE_LEN) != 0) {
          fprintf(stderr, "[%ld] the returned nonce did not match\n", static_cast<long>(getpid()));
        } else {
          size_t n = plain.size() - CRYPT_NONCE_LEN;
          memcpy(buffer, plain.data() + CRYPT_NONCE_LEN, n);
          buffer[n] = '\0';
          result = 1;
        }
      }
    } else if (sent && !fed) {
      broken_pipe(h);
    }
  }
  wipe(plain);
  wipe(msg, sizeof msg);
  end_helper(h);
  return result;
}

int crypt_zeprc_write(const char* host, const char* password) {
  Helper h;
  // The child inherits the mask when it is started. The mask belongs to the whole process, so it
  // is put back right after the start, before the result is looked at.
  mode_t old = umask(077);  // the helper creates the rc file for its owner only
  bool started = start_command(CRYPT_CLASS_RCFILE, "zeprc_write", true, false, h);
  umask(old);
  if (!started) return 0;
  bool ok = frame(h.to, host ? host : "");
  if (!ok) fprintf(stderr, "attempt to write host to crypter failed\n");
  if (ok && !(ok = frame(h.to, password ? password : "")))
    fprintf(stderr, "attempt to write password to crypter failed\n");
  // The helper's status tells whether the password was stored.
  int code = end_helper(h);
  return ok && code == 0 ? 1 : 0;
}

int crypt_zeprc_read(const char* host, char* buffer) {
  Helper h;
  if (!buffer || !start_command(CRYPT_CLASS_RCFILE, "zeprc_read", true, true, h)) return 0;
  std::string pw;
  bool ok = frame(h.to, host ? host : "");
  if (!ok) fprintf(stderr, "attempt to write host to crypter failed\n");
  // The reading command also gets two frames; the password frame is just empty.
  if (ok && !(ok = frame(h.to, "")))
    fprintf(stderr, "attempt to write password to crypter failed\n");
  if (ok) {
    VERBOSE("attempting to read decrypted password\n");
    // Longer passwords are refused by the frame limit, which is why a caller's buffer of 40 bytes
    // is enough for the copy and its terminator.
    ok = read_frame(h.from, pw, CRYPT_ZEPRC_PASSWORD_MAX);
  }
  end_helper(h);
  if (!ok) return 0;
  memcpy(buffer, pw.data(), pw.size());
  buffer[pw.size()] = '\0';
  wipe(pw);
  return 1;
}

// The byte at a third of the length is picked after the reversal. XORed with itself it gives 0, so
// it stays as it is, like any byte whose result would be below 32. Example: "aB1" is reversed to
// "1Ba", the byte at index 1 is 'B', and the result is "sB#".
void crypt_transform_signed(char* text, size_t length) {
  for (size_t i = 0, j = length; i + 1 < j; i++, j--) std::swap(text[i], text[j - 1]);
  if (length == 0) return;
  const unsigned char m = static_cast<unsigned char>(text[length / 3]);
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]) ^ m;
    if (c >= 32) text[i] = static_cast<char>(c);
  }
}

int crypt_create_signed_message(const char* key, const char* message, char* result,
                                size_t capacity) {
  if (!key || !message || !result || capacity == 0) return 0;
  Helper& h = g.signer;
  if (!helper_with_key(h, "-m", key)) return 0;
  std::string out;
  if (!frame(h.to, message)) {
    fprintf(stderr, "attempt to write message failed\n");
    give_up(h);
    return 0;
  }
  // One byte is kept back for the terminator. After any failure the helper is ended, since a late
  // or half-read answer would otherwise be taken for the reply to the next call.
  if (!read_frame(h.from, out, capacity - 1)) {
    fprintf(stderr, "attempt to read encrypted message failed\n");
    give_up(h);
    return 0;
  }
  memcpy(result, out.data(), out.size());
  result[out.size()] = '\0';
  crypt_transform_signed(result, out.size());
  return 1;
}

int crypt_read_signed_message(const char* key, const char* signed_message, char* result,
                              size_t capacity) {
  if (!key || !signed_message || !result || capacity == 0) return 0;
  Helper& h = g.reader;
  if (!helper_with_key(h, "-r", key)) return 0;
  // The reading helper expects a third frame, the caller's capacity as decimal text, after the key
  // and the signed message.
  char max[24];
  snprintf(max, sizeof max, "%lu", static_cast<unsigned long>(capacity));
  std::string out;
  const char* failure = nullptr;
  if (!frame(h.to, signed_message)) {
    failure = "attempt to write encrypted message failed\n";
  } else if (!frame(h.to, max)) {
    failure = "attempt to write max\n";
  } else if (!read_frame(h.from, out, capacity - 1)) {
    failure = "attempt to read message failed\n";
  }
  if (failure) {
    fprintf(stderr, "%s", failure);
    give_up(h);
    return 0;
  }
  memcpy(result, out.data(), out.size());
  result[out.size()] = '\0';
  return 1;
}

void crypt_install_signing(void) {
  kivlib_set_signing(crypt_create_signed_message, crypt_read_signed_message);
}
