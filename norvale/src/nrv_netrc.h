// The token reader of NETRC-style files, shared by every reader of such a
// file: tokens are separated by blanks, tabs and line ends.
#pragma once
#include <string>
#include <vector>

enum { NRV_NETRC_LINE_MAX = 1024 };

// Reads a whole host file into its tokens.  1, or 0 when the file cannot be
// opened or holds a line longer than NRV_NETRC_LINE_MAX: such a file gives
// no tokens at all, since a cut line could turn part of a value into a
// keyword.  *is_private as nrv_userfile_open tells it for a file holding
// passwords.
int nrv_netrc_tokens(const std::string& host, std::vector<std::string>& tokens, bool* is_private);

// Whether a file with these tokens may be believed: one that holds a
// "password" keyword (in any case) must be private.
bool nrv_netrc_trusted(const std::vector<std::string>& tokens, bool is_private);
