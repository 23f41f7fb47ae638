// Command lines: quoting one argument and splitting a line by the Windows
// rules, so that splitting the quoted form of a vector gives it back.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norvale/src/norvale.h"
#include "norvale/src/nrv_private.h"
#include "platform/secret.h"
#include "platform/platform_errno.h"
#include "win32/w32_process.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Vectors of nrv_SplitCommandLine*, valid until the next call.
struct SplitResult {
  std::vector<std::string> words;
  std::vector<char*> ptrs;
};

void give_split(SplitResult& r, int* argc, char*** argv) {
  r.ptrs.clear();
  for (std::string& w : r.words) r.ptrs.push_back(w.data());
  r.ptrs.push_back(nullptr);
  if (argc) *argc = (int)r.words.size();
  if (argv) *argv = r.ptrs.data();
}

}  // namespace

std::string nrv_module_file() {
  char buf[4096];
  uint32_t n = GetModuleFileName(buf, sizeof buf);
  return n ? std::string(buf, n) : "./UNKNOWN.EXE";
}

void nrv_split_cmdline(std::string_view s, std::vector<std::string>& words) {
  words.clear();
  size_t i = 0, n = s.size();
  // The program name: up to the next double quote when the line begins
  // with one (no escapes), else up to the first blank or tab.
  std::string word;
  if (i < n && s[i] == '"') {
    size_t end = s.find('"', 1);
    if (end == std::string_view::npos) end = n;
    word = s.substr(1, end - 1);
    i = end < n ? end + 1 : n;
  } else {
    while (i < n && !is_blank(s[i])) word += s[i++];
  }
  words.push_back(word);

  for (;;) {
    while (i < n && is_blank(s[i])) i++;
    if (i >= n) break;
    word.clear();
    bool quoted = false;
    while (i < n) {
      char c = s[i];
      if (c == '\\') {
        size_t run = 0;
        while (i < n && s[i] == '\\') run++, i++;
        if (i < n && s[i] == '"') {
          // 2n backslashes: n and the quote acts; 2n + 1: n and a literal quote.
          word.append(run / 2, '\\');
          if (run % 2) word += '"', i++;
        } else {
          word.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && s[i + 1] == '"') {
          word += '"';
          i += 2;
        } else {
          quoted = !quoted;
          i++;
        }
        continue;
      }
      if (!quoted && is_blank(c)) break;
      word += c;
      i++;
    }
    words.push_back(word);
  }
}

char* Norvale_QuoteArg(const char* arg) {
  thread_local std::string out;
  if (!arg) return nullptr;
  if (*arg && !strpbrk(arg, " \t\"")) {
    out = arg;
    return out.data();
  }
  // Backslashes are doubled only before a double quote or the closing one.
  out = "\"";
  size_t run = 0;
  for (const char* p = arg; *p; p++) {
    if (*p == '\\') {
      run++;
      continue;
    }
    if (*p == '"') {
      out.append(run * 2 + 1, '\\');
    } else {
      out.append(run, '\\');
    }
    run = 0;
    out += *p;
  }
  out.append(run * 2, '\\');
  out += '"';
  return out.data();
}

int Norvale_cmd_to_Argv(const char* lpszCmdLine, int* arg_Argc, char** arg_Argv, char* buf,
                        int bufsize) {
  NRV_ASSERT(lpszCmdLine);
  NRV_ASSERT(arg_Argc);
  NRV_ASSERT(arg_Argv);
  NRV_ASSERT(bufsize > 0);
  nrv_log(0, "Norvale_cmd_to_Argv:lpszCmdLine %s\n", nrv_log_shown_line(lpszCmdLine).c_str());
  if (!buf || (size_t)bufsize < strlen(lpszCmdLine) + 1) return 0;

  std::vector<std::string> words;
  nrv_split_cmdline(lpszCmdLine, words);
  size_t chars = 0;
  for (const std::string& w : words) chars += w.size();
  // The vector needs one slot more than the words, for the ending null.
  if (*arg_Argc < 0 || (size_t)*arg_Argc < words.size() + 1) return 0;
  if (chars + 4 * words.size() > (size_t)bufsize) return 0;

  char* p = buf;
  for (size_t k = 0; k < words.size(); k++) {
    arg_Argv[k] = p;
    memcpy(p, words[k].c_str(), words[k].size() + 1);
    p += words[k].size() + 1;
    nrv_log(0, "argv[%d] = %s\n", (int)k,
            secret_shown_arg(k ? arg_Argv[k - 1] : nullptr, arg_Argv[k]).c_str());
  }
  arg_Argv[words.size()] = nullptr;
  *arg_Argc = (int)words.size();
  return 1;
}

int nrv_cmd_to_Argv_self(const char* lpszCmdLine, int* arg_Argc, char** arg_Argv, char* buf,
                         int bufsize) {
  NRV_ASSERT(lpszCmdLine);
  std::string line = Norvale_QuoteArg(nrv_module_file().c_str());
  line += ' ';
  line += lpszCmdLine;
  return Norvale_cmd_to_Argv(line.c_str(), arg_Argc, arg_Argv, buf, bufsize);
}

void nrv_SplitCommandLine(const char* line, int* argc, char*** argv) {
  thread_local SplitResult r;
  r.words.assign(1, nrv_module_file());
  const char* p = line ? line : "";
  while (*p) {
    while (is_blank(*p)) p++;
    if (!*p) break;
    const char* start = p;
    while (*p && !is_blank(*p)) p++;
    r.words.emplace_back(start, (size_t)(p - start));
  }
  give_split(r, argc, argv);
}

void nrv_SplitCommandLineQuoted(const char* line, int* argc, char*** argv) {
  thread_local SplitResult r;
  r.words.assign(1, nrv_module_file());
  const char* p = line ? line : "";
  while (*p && *p != '\n') {
    while (is_blank(*p)) p++;
    if (!*p || *p == '\n') break;
    std::string word;
    bool quoted = false;
    for (; *p && *p != '\n' && (quoted || !is_blank(*p)); p++) {
      if (*p == '"')
        quoted = !quoted;
      else
        word += *p;
    }
    r.words.push_back(word);
  }
  give_split(r, argc, argv);
}
