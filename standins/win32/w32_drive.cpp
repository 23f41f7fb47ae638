// Drive map: Windows path texts over host directories.
#include "win32/w32_drive.h"
#include "win32/w32_text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace {

// Translates path texts between Windows and host form over a table of 26 drive slots shared by the
// whole process. The table is read from the environment on first use, under the one lock that
// guards it. Towards the host, a text selects a root (UNC tree, named drive or current drive) and
// its tail is folded onto that root. Back to Windows, the longest root holding the host path
// selects the letter. Only a change of directory alters the current drive and a drive's remembered
// directory after loading.
struct Drive {
  std::string root;  // host directory, no trailing '/' except for "/"
  std::string cwd;   // Windows text below the root: "" or "\a\b"
  bool mapped = false;
};

// An unmapped slot keeps an empty root and must be reached through drive_locked, which filters it
// out. An empty unc_root means that UNC texts fail with ENOENT.
struct DriveMap {
  bool loaded = false;
  Drive drives[26];
  char current = 'C';
  std::string unc_root;
};

std::mutex g_lock;
DriveMap g_map;

std::string trim_root(std::string r) {
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// Joins a Windows-style relative tail onto a host root, folding "." and "..";
// ".." never climbs above the root.
std::string join_host(const std::string& root, std::string_view tail) {
  // The root "/" becomes an empty prefix, so that adding "a" gives "/a" and not "//a".
  std::string out = root == "/" ? "" : root;
  size_t base = out.size();
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && w32_is_sep(tail[i])) i++;
    size_t j = i;
    while (j < tail.size() && !w32_is_sep(tail[j])) j++;
    std::string_view part = tail.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      size_t cut = out.rfind('/');
      // With root "/tmp/t" (base 6) and tail "\a\..\..\b", the first ".." cuts "/tmp/t/a" at 6;
      // the second finds its '/' at 4, below base, and is ignored, so the result is "/tmp/t/b".
      if (cut != std::string::npos && cut >= base) out.resize(cut);
      continue;
    }
    out += '/';
    out.append(part);
  }
  return out.empty() ? "/" : out;
}

// Folds a Windows directory text below a root into canonical "\a\b" form.
std::string fold_win(std::string_view tail) {
  std::string host = join_host("/", tail);
  if (host == "/") return "";
  for (char& c : host)
    if (c == '/') c = '\\';
  return host;
}

// The caller must hold g_lock, which is not recursive and so cannot be taken again here.
void load_locked() {
  if (g_map.loaded) return;
  g_map = DriveMap();
  g_map.loaded = true;
  const char* spec = getenv("W32_DRIVES");
  std::string_view s = spec && *spec ? spec : "C=/";
  size_t i = 0;
  // The bound lets i equal the size after a trailing ';'; the empty item found there fails the
  // length test below.
  while (i <= s.size()) {
    size_t j = s.find(';', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view item = s.substr(i, j - i);
    if (item.size() >= 3 && isalpha((unsigned char)item[0]) && item[1] == '=') {
      Drive& d = g_map.drives[toupper((unsigned char)item[0]) - 'A'];
      d.mapped = true;
      // "T=/tmp/t/" gives the root "/tmp/t". A later item for the same letter replaces the earlier
      // one.
      d.root = trim_root(std::string(item.substr(2)));
    }
    i = j + 1;
  }
  const char* unc = getenv("W32_UNC_ROOT");
  if (unc && *unc) g_map.unc_root = trim_root(unc);

  // The process starts on C:, in the real working directory when C: holds it.
  g_map.current = 'C';
  char buf[PATH_MAX];
  Drive& c = g_map.drives['C' - 'A'];
  // With root "/tmp/t", the directory "/tmp/t/a" gives "\a", while "/tmp/tx" is refused because no
  // '/' follows the root. Outside the root, cwd stays "", the top of the drive.
  if (c.mapped && getcwd(buf, sizeof buf)) {
    std::string_view cwd = buf;
    std::string_view root = c.root;
    if (root == "/")
      c.cwd = fold_win(cwd);
    else if (cwd.substr(0, root.size()) == root &&
             (cwd.size() == root.size() || cwd[root.size()] == '/'))
      c.cwd = fold_win(cwd.substr(root.size()));
  }
}

// The pointer leads into g_map, so it may be used only while the caller holds g_lock.
Drive* drive_locked(char letter) {
  if (!isalpha((unsigned char)letter)) return nullptr;
  Drive& d = g_map.drives[toupper((unsigned char)letter) - 'A'];
  return d.mapped ? &d : nullptr;
}

bool is_nul(std::string_view w) { return w32_iequal(w, "NUL"); }

}  // namespace

int w32_host_path(const char* win, std::string& host) {
  if (!win || !*win) { errno = EINVAL; return 0; }
  std::string_view w = win;
  if (is_nul(w)) { host = "/dev/null"; return 1; }

  std::lock_guard<std::mutex> g(g_lock);
  load_locked();
  // Tested before the single-separator case, which a UNC text would also match.
  if (w.size() >= 2 && w32_is_sep(w[0]) && w32_is_sep(w[1])) {
    if (g_map.unc_root.empty()) { errno = ENOENT; return 0; }
    host = join_host(g_map.unc_root, w.substr(2));
    return 1;
  }
  char letter = g_map.current;
  if (w.size() >= 2 && w[1] == ':') {
    letter = (char)toupper((unsigned char)w[0]);
    // What is left decides the base: "T:\a" starts at T:'s root, "T:a" at T:'s own current
    // directory.
    w.remove_prefix(2);
  }
  Drive* d = drive_locked(letter);
  if (!d) { errno = ENOENT; return 0; }
  if (!w.empty() && w32_is_sep(w[0]))
    host = join_host(d->root, w);
  else
    host = join_host(d->root, d->cwd + "\\" + std::string(w));
  return 1;
}

int w32_win_path(const char* host, std::string& win) {
  if (!host || host[0] != '/') { errno = EINVAL; return 0; }
  std::string_view h = host;
  std::lock_guard<std::mutex> g(g_lock);
  load_locked();
  int best = -1;
  size_t best_len = 0;
  for (int i = 0; i < 26; i++) {
    const Drive& d = g_map.drives[i];
    if (!d.mapped) continue;
    std::string_view r = d.root;
    bool holds = r == "/" || (h.substr(0, r.size()) == r &&
                              (h.size() == r.size() || h[r.size()] == '/'));
    size_t len = r == "/" ? 0 : r.size();
    // Prefer the longest root; on a tie the current drive, then C:.
    if (holds && (best < 0 || len > best_len ||
                  (len == best_len && i == g_map.current - 'A'))) {
      best = i;
      best_len = len;
    }
  }
  if (best < 0) { errno = ENOENT; return 0; }
  win.assign(1, (char)('A' + best));
  win += ":";
  std::string tail = fold_win(h.substr(best_len));
  // A bare "C:" would mean the drive's current directory, so the root needs its "\".
  win += tail.empty() ? "\\" : tail;
  return 1;
}

char w32_current_drive() {
  std::lock_guard<std::mutex> g(g_lock);
  load_locked();
  return g_map.current;
}

int w32_drive_current_dir(char letter, std::string& win) {
  std::lock_guard<std::mutex> g(g_lock);
  load_locked();
  if (letter == 0) letter = g_map.current;
  Drive* d = drive_locked(letter);
  if (!d) { errno = ENOENT; return 0; }
  win.assign(1, (char)toupper((unsigned char)letter));
  win += ":";
  win += d->cwd.empty() ? "\\" : d->cwd;
  return 1;
}

int w32_set_current_dir(const char* win) {
  std::string host;
  if (!w32_host_path(win, host)) return 0;
  // The map changes only after chdir succeeds. The lock is taken later still, because
  // w32_host_path locks for itself.
  if (chdir(host.c_str()) != 0) return 0;
  std::lock_guard<std::mutex> g(g_lock);
  std::string_view w = win;
  char letter = g_map.current;
  if (w.size() >= 2 && w[1] == ':') letter = (char)toupper((unsigned char)w[0]);
  if (w.size() >= 2 && w32_is_sep(w[0]) && w32_is_sep(w[1])) return 1;  // UNC: no drive
  Drive* d = drive_locked(letter);
  if (!d) { errno = ENOENT; return 0; }
  std::string_view below = std::string_view(host).substr(d->root == "/" ? 0 : d->root.size());
  d->cwd = fold_win(below);
  g_map.current = letter;
  return 1;
}

int w32_drive_root(char letter, std::string& root) {
  std::lock_guard<std::mutex> g(g_lock);
  load_locked();
  Drive* d = drive_locked(letter);
  if (!d) { errno = ENOENT; return 0; }
  root = d->root;
  return 1;
}

void w32_drive_reset() {
  std::lock_guard<std::mutex> g(g_lock);
  // Clearing the flag is enough: the next load_locked rebuilds the whole map.
  g_map.loaded = false;
}
