// The daemon roles of the host service: the daemon table, the starters
// with their command lines, the log-copy thread and the stop by remote call.
#pragma once
#include <cstddef>
#include <string>

constexpr size_t ESS_LOG_CHUNK = 1024;     // bytes the copy thread reads at once
constexpr int ESS_STOP_CALLS = 10;         // stop calls before a forced end
constexpr size_t ESS_QUERY_ANSWER = 1024;  // bytes of a query's answer buffer

struct EssDaemon {
  const char* role;
  const char* override_value;  // registry value replacing the command line
  const char* log_format;      // with the home (and the computer name)
  bool as_admin;               // on a private desktop as the administrator
  const char* stop_module;     // null: no stop call
  const char* stop_function;
};

// The row of a role, matched exactly; null for an unknown role.
const EssDaemon* ess_daemon_find(const char* role);
// The default command line of the router or object registrar for a home.
std::string ess_daemon_default_command(const EssDaemon& d, const std::string& home);
// The log file's Windows path.
std::string ess_daemon_log_path(const EssDaemon& d, const std::string& home,
                                const std::string& computer);
// The web server's command line from its port, the extra Java options and
// the configuration file name.
std::string ess_web_command(const std::string& home, unsigned port, const std::string& extra,
                            const char* config);
// The query command of the server class ("getServerProtocol" ...).
std::string ess_query_command(const std::string& home, const char* query);

// What a chunk of a daemon's output becomes in its log: lines that begin a
// log line get the time stamp, line feeds become CR LF, and a tail without
// a line feed is ended with CR LF while the next chunk continues it.
// at_line_start carries over between chunks.
std::string ess_log_lines(const char* data, size_t n, bool* at_line_start, const char* stamp);
// The time stamp of a log line: date, a blank and time ("12/27/2026 5:03:09 AM").
std::string ess_log_stamp();

// Runs a daemon role to its end.
void ess_daemon_role(const char* role);
