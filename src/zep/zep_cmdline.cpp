/*
 * Reads the process's arguments back from /proc, quotes and joins them into one line, and splits
 * such a line into words.
 */
#include "zep/zep_cmdline.h"

#include <cstdio>

#include "norvale/src/norvale.h"

std::vector<std::string> zep_process_args() {
  std::vector<std::string> args;
  FILE* f = fopen("/proc/self/cmdline", "rbe");
  if (!f) return args;
  std::string word;
  for (int c; (c = fgetc(f)) != EOF;) {
    if (c == '\0') {
      args.push_back(word);
      word.clear();
    } else {
      word.push_back(char(c));
    }
  }
  fclose(f);
  return args;
}

std::string zep_command_line() {
  std::string line;
  for (const std::string& a : zep_process_args()) {
    if (!line.empty()) line += ' ';
    line += Norvale_QuoteArg(a.c_str());
  }
  return line;
}

bool zep_split_command(const std::string& line, std::vector<std::string>& out) {
  // Both buffers grow with the line: 10 bytes give 12 pointers and 56 bytes of text. argc carries
  // the capacity in and the word count out.
  std::vector<char*> argv(line.size() + 2);
  std::vector<char> buf(4 * line.size() + 16);
  int argc = int(argv.size());
  if (!Norvale_cmd_to_Argv(line.c_str(), &argc, argv.data(), buf.data(), int(buf.size())))
    return false;
  out.assign(argv.begin(), argv.begin() + argc);
  return true;
}
