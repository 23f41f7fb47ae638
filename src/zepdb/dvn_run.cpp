/*
 * Wraps platform calls for the back end's other units, turning a failed lookup into an empty
 * string that callers can test.
 */
#include "zepdb/dvn_run.h"

#include "dbutil/dvndb_util.h"
#include "platform/Path.h"
#include "platform/interrupt.h"
#include "platform/message.h"

std::string dvn_tool(const char* dir, const char* name, const char* cannot) {
  // A null dir skips the join, so it ends in the same error as a failed join.
  const char* joined = dir ? Path_AddName(dir, (std::string(name) + DVNDBUT_EXE).c_str()) : nullptr;
  if (!joined) {
    Msg_Print(MSG_ERROR, "Path_AddName(%s, %s) failed.\n", dir ? dir : "", name);
    return "";
  }
  if (!Path_IsFile(joined)) {
    Msg_Print(MSG_ERROR, "The file %s cannot be found.  %s\n", joined, cannot);
    return "";
  }
  return joined;
}

std::string dvn_line(const dvn_stages& s) {
  std::string line;
  for (const auto& argv : s) {
    if (!line.empty()) line += " | ";
    // The stages {a, b} and {c} give "a" "b" | "c"; quotes inside a word are not escaped.
    for (size_t i = 0; i < argv.size(); ++i) line += (i ? " " : "") + ("\"" + argv[i] + "\"");
  }
  return line;
}

bool dvn_canceled(const char* note) {
  // The flag is not cleared here; undo_create does that before it drops a database.
  if (!interrupt_IsSet()) return false;
  Msg_Print(MSG_OUT, "%s", note);
  return true;
}

std::string dvn_host(const std::string& win) {
  const char* host = Path_GetHostName(win.c_str());
  return host ? host : "";
}
