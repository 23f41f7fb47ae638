// A pseudo-terminal for tests: the master side, which a test reads and types
// on, and the terminal side's name, which a child opens as its controlling
// terminal.
#pragma once
#include <string>

// The master side of a new pty (not this process's controlling terminal),
// -1 when none can be made; *terminal gets the terminal side's name.
int pty_open(std::string* terminal);
// What the terminal shows within about ms, or until it shows want.
std::string pty_shown(int master, const std::string& want, int ms);
