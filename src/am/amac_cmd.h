// The compiler's command line for one attribute compile: the text (each
// path quoted for the Windows command line) and the argument vector the
// compiler is started with, which splitting that text gives back.
#pragma once
#include <string>
#include <vector>

// Longest command line and file name, in characters (buffers of 1024).
constexpr size_t AMAC_LINE_MAX = 1023;

struct amac_cmd {
  std::string line;
  std::vector<std::string> argv;
};

// "<compiler> -a " ["-I"d1 {" -I"dn}] " -I " include " -o " object " " source.
// False when the line would be longer than AMAC_LINE_MAX (never cut).
bool amac_build_cmd(const std::string& compiler, const std::vector<std::string>& dirs, const std::string& include,
                    const std::string& object, const std::string& source, amac_cmd& out);
