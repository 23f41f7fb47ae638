// The token scanner of the security texts.  One scan is open at a time, over
// a private copy of its text; tokens are taken from the front by the longest
// match (the earlier kind wins a tie):
//   "#" first on a line, to the end of the line      skipped (comment)
//   blanks, tabs, form feeds and newlines             skipped
//   ' \ ' and one character other than a newline      end (kind 0)
//   a run of word characters                          word (1)
//   '...' or "..." (a quote after a backslash does    quoted text (2), quotes
//     not close it; the end of the text does)           and backslashes kept
//   = : ; ,                                           3, 5, 6, 7
//   anything else (a carriage return, "[", "\", ...)  end (kind 0)
// Word characters are the printable ones other than blank " ' , : ; = [ \ ]
// and every byte from 0x80 up.  Whether the scan stands at the start of a
// line carries over from one text to the next unless the opener asks for a
// fresh line.  Once a scan has ended it gives only kind 0.  Main thread only.
#pragma once
#include <cstddef>

constexpr int ACS_TOK_END = 0;
constexpr int ACS_TOK_WORD = 1;
constexpr int ACS_TOK_QUOTED = 2;
constexpr int ACS_TOK_EQUALS = 3;
constexpr int ACS_TOK_COLON = 5;
constexpr int ACS_TOK_SEMICOLON = 6;
constexpr int ACS_TOK_COMMA = 7;

constexpr size_t ACS_TOKEN_BUF = 1024;  // token text buffer at first; doubles

// Opens a scan of a copy of the text (an open scan is closed first).  1, or
// 0 when the copy cannot be made (or the text is null).
int acs_token_init(const char* text);
// The same for len bytes (NULs included); fresh_line starts it at the
// start of a line whatever the last text ended with.
int acs_token_open(const char* text, size_t len, bool fresh_line);
// The kind of the next token; 0 at the end (and while no scan is open).
int acs_token_get();
// The text of the last token: the word, the quoted text, else "".  Valid
// until the next call of acs_token_get.
const char* acs_token_text();
size_t acs_token_length();
// Closes the scan and frees its copy of the text.
void acs_token_cleanup();

// 1 when the open scan ended before the end of its text: at a character
// that ends a scan, or at an end marker that is followed by more than white
// space.
int acs_token_stopped_early();
// 1 when a token did not fit and its buffer could not grow (the scan then
// ends).
int acs_token_failed();
