// Helpers the back end's units share: finding a helper program, showing an
// argument-vector pipeline, the canceled note and host paths.
#pragma once
#include <string>
#include <vector>

using dvn_stages = std::vector<std::vector<std::string>>;

// <dir>\<name><suffix> when it exists; else "" after the message
// "The file %s cannot be found.  <cannot>".
std::string dvn_tool(const char* dir, const char* name, const char* cannot);
// The pipeline as one line, every word quoted (for traces only).
std::string dvn_line(const dvn_stages& s);
// True (after the note) when the interrupted flag is set.
bool dvn_canceled(const char* note);
// The host path of a Windows path, or "".
std::string dvn_host(const std::string& win);
