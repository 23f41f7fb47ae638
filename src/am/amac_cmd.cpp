/*
 * Builds one compile command in two forms at once, appending each argument both to the quoted
 * text, whose length is limited, and unquoted to the argument vector, so that the two stay in
 * step.
 */
#include "am/amac_cmd.h"

#include "norvale/src/norvale.h"

namespace {
std::string quoted(const std::string& arg) {
  const char* q = Norvale_QuoteArg(arg.c_str());
  return q ? q : "";
}
}  // namespace

bool amac_build_cmd(const std::string& compiler, const std::vector<std::string>& dirs, const std::string& include,
                    const std::string& object, const std::string& source, amac_cmd& out) {
  out.line = quoted(compiler) + " -a ";
  out.argv = {compiler, "-a"};
  for (size_t i = 0; i < dirs.size(); i++) {
    out.line += (i ? " -I" : "-I") + quoted(dirs[i]);
    out.argv.push_back("-I" + dirs[i]);
    if (out.line.size() > AMAC_LINE_MAX) return false;  // dirs come from interpreted code: stop early
  }
  out.line += " -I " + quoted(include) + " -o " + quoted(object) + " " + quoted(source);
  out.argv.insert(out.argv.end(), {"-I", include, "-o", object, source});
  // A line of exactly 1023 characters passes and one of 1024 fails. After false, out holds a
  // command that must not be used.
  return out.line.size() <= AMAC_LINE_MAX;
}
