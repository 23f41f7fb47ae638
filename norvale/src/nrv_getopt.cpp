// nrv_getopt: options in "-x" or "/x" words, with the process-wide index,
// letter and argument of the run-time library's getopt.
#include <cstring>

#include "norvale/src/norvale.h"
#include "platform/message.h"

// Hands out one option letter per call, keeping its place in nrv_optind and g_pos between calls,
// so the whole process shares a single scan. It ends with -1 at the first word that is no option,
// leaving nrv_optind there, or just past a "--".
int nrv_optind = 1;
int nrv_optopt = 0;
char* nrv_optarg = nullptr;

namespace {
int g_pos = 1;  // position within the current word

void next_word() {
  nrv_optind++;
  g_pos = 1;
}
}  // namespace

int nrv_getopt(int argc, char* const* argv, const char* letters) {
  if (g_pos == 1) {
    if (nrv_optind >= argc || !argv[nrv_optind]) return -1;
    const char* w = argv[nrv_optind];
    if ((w[0] != '-' && w[0] != '/') || w[1] == 0) return -1;
    if (strcmp(w, "--") == 0) {
      nrv_optind++;
      return -1;
    }
  }
  const char* word = argv[nrv_optind];
  int c = (unsigned char)word[g_pos];
  nrv_optopt = c;
  // In letters a colon only marks an option that takes an argument, so it is never matched as an
  // option itself.
  const char* at = c == ':' ? nullptr : strchr(letters, c);
  if (!at) {
    Msg_Print(MSG_STDERR, "%s: illegal option -- %c\n", argv[0], c);
    if (word[++g_pos] == 0) next_word();
    return '?';
  }
  if (at[1] == ':') {
    // With letters "o:", "-ofile" yields "file" and moves one word on, while "-o file" takes the
    // next word and moves two.
    if (word[g_pos + 1] != 0) {
      nrv_optarg = const_cast<char*>(word + g_pos + 1);
      next_word();
    } else if (nrv_optind + 1 >= argc) {
      Msg_Print(MSG_STDERR, "%s: option requires an argument -- %c\n", argv[0], c);
      next_word();
      return '?';
    } else {
      nrv_optarg = argv[nrv_optind + 1];
      nrv_optind += 2;
      g_pos = 1;
    }
    return c;
  }
  nrv_optarg = nullptr;
  if (word[++g_pos] == 0) next_word();
  return c;
}
