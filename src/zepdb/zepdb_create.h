// What the creating workers share: the record of what a construction made,
// the clean-up that undoes it, the yes/no question and the test seam.
#pragma once
#include <string>

// What a construction has made so far; the clean-up undoes exactly this.
struct ZepdbMade {
  std::string path;     // the database directory
  std::string product;  // the product database created (name@server), or ""
  bool dir = false;     // the directory was made here
  bool saved = false;   // db\DBINFO was moved to db\DBINFO.sav
};

// Create as zepdb_create_db, recording what it made; a failed create has
// already cleaned up after itself.
int zepdbcr_create(const char* server, const char* path, const char* dbspace, const char* filelimit, int empty,
                   int existing, ZepdbMade& made);
// Clean-up of a construction (modes as zepdbcr_cleanup) by the record, so
// the product database dropped is the one made here.  Ignores Ctrl-C from
// its start; db\DBINFO.sav goes back to db\DBINFO.  1 when every step
// succeeded.
int zepdbcr_undo(int mode, const ZepdbMade& made);

// Prints the attention text (a format taking what) and asks "Do you want to
// continue?"; true for "y" or "yes" in any case, else false after the note
// that the command (its name) was terminated by the user.
bool zepdb_confirm(const char* attention, const char* what, const char* command);

// The server to use: the given one, or the default (host too); false after
// the message.
bool zepdbcr_server(const char* given, std::string& server, std::string* host);

// Test seam: called before each changing step of create, copy, load and
// unpack with the step's name; a non-zero answer makes the step fail.  The
// function may also set the interrupted flag.  nullptr: none.
void zepdbcr_set_fault(int (*fault)(const char* step));
// 0 to go on; the step's failure (after the seam's answer) otherwise, with
// the canceled note when the interrupted flag is set.
int zepdbcr_step(const char* step, const char* canceled_note);
