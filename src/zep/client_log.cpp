/*
 * Chooses the log paths and points the three standard streams of the process at files. The two
 * path functions each fill a static buffer of their own, which the redirect functions pass on to
 * log_redirect. That one handles the streams one after another and stops at the first failure.
 */
#include "zep/client_log.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/Env.h"
#include "platform/FileSys.h"
#include "platform/Path.h"

namespace {

char g_ui_path[LOG_PATH_MAX + 1];
char g_eng_path[LOG_PATH_MAX + 1];

const char* keep(char* store, const std::string& path) {
  // A path longer than LOG_PATH_MAX characters is cut to fit the buffer.
  snprintf(store, LOG_PATH_MAX + 1, "%s", path.c_str());
  return store;
}

std::string in_home(const char* file) {
  const char* home = Path_GetHome("");
  const char* joined = Path_AddName(home && *home ? home : ".", file);
  return joined ? joined : file;
}

// Makes the file opened on path (through the platform's file layer, so
// Windows paths are understood) the standard stream fd.
bool redirect(FILE* stream, int fd, const char* path, const char* mode, const char* name,
              const char* failed) {
  // Text still buffered belongs to the old destination, so it is written before the descriptor
  // changes.
  fflush(stream);
  FILE* f = FileSys_Open(path, mode);
  if (!f) return false;
  int got = fileno(f);
  if (got < 0) {
    fclose(f);
    fprintf(stderr, "Cannot find %s kernel handle\n", name);
    return false;
  }
  bool ok = dup2(got, fd) == fd;
  fclose(f);
  if (!ok) fprintf(stderr, "%s\n", failed);
  return ok;
}

}  // namespace

const char* log_ui_path(const char* name) {
  return keep(g_ui_path, name ? std::string(name) : in_home("zep_ui.log"));
}

const char* log_eng_path(const char* name, const char* role) {
  if (name) return keep(g_eng_path, name);
  // A null role counts as not primary and gets the second log.
  bool primary = role && strcasecmp(role, "Primary") == 0;
  return keep(g_eng_path, in_home(primary ? "zep_eng.log" : "zep_eng2.log"));
}

int log_redirect(const char* path) {
  // Standard error goes first, so that the messages about a later stream's failure already land in
  // the log.
  if (!redirect(stderr, 2, path, "a", "stderr", "Redirect standard error failed")) return 0;
  if (!redirect(stdout, 1, path, "a", "stdout", "Redirect standard output failed")) return 0;
  if (!redirect(stdin, 0, "NUL", "r", "stdin", "Redirect standard input failed")) {
    fprintf(stderr, "Cannot open standard input file %s\n", "nul");
    return 0;
  }
  return 1;
}

int log_ui_redirect(const char* name) { return log_redirect(log_ui_path(name)); }
int log_eng_redirect(const char* name, const char* role) {
  return log_redirect(log_eng_path(name, role));
}

void log_set_trace(const char* value) {
  if (value) Env_Set("ZEP_TRACE", value);
}
