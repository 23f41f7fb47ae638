// The clients' logs: everything the graphical client and the session
// starter print lands in "zep_ui.log" in the user's home directory (or the
// file ZEP_UILOG names), appended to across runs.  Engine output kept by a
// client goes to "zep_eng.log" (primary engine) or "zep_eng2.log".
#pragma once

constexpr int LOG_PATH_MAX = 512;  // characters of a log path

// The user-interface log's path: name, or the home joined with
// "zep_ui.log".  Valid until the next call.
const char* log_ui_path(const char* name);
// The engine log's path: name, or the home joined with "zep_eng.log" for
// the role "Primary" (any case), "zep_eng2.log" for any other.
const char* log_eng_path(const char* name, const char* role);
// Standard error and output appended to path, standard input from "nul".
// 1, or 0 with the streams redirected as far as it got.
int log_redirect(const char* path);
int log_ui_redirect(const char* name);
int log_eng_redirect(const char* name, const char* role);
// Sets ZEP_TRACE to value when value is not null.
void log_set_trace(const char* value);
