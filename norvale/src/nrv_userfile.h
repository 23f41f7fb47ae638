// Files that speak for the user (NETRC, RHOSTS, HOSTS.EQV): where they lie,
// whether they are held privately enough to be believed, and their lines.
#pragma once
#include <cstdio>
#include <string>

// Host path of a file in the home directory of the layer's user record: the
// directory, a "/" unless it ends in a separator, and the name.  0 when there
// is no record, the path is longer than NRV_PATH_MAX allows (E2BIG) or the
// drive is not mapped.
int nrv_userfile_home(const char* name, std::string& host);

// What a private file must not allow group and others.
enum {
  NRV_USERFILE_NO_WRITE = 022,  // trust files
  NRV_USERFILE_NO_READ = 044,   // files holding passwords
};

// Opens a host file for reading in text mode (close-on-exec).  *is_private
// says whether it is a regular file that is not a link, owned by the real
// user or root, with none of the forbidden mode bits.  Null when the file
// cannot be opened.
FILE* nrv_userfile_open(const std::string& host, int forbidden, bool* is_private);

// Reads one line without its line end (a carriage return before it is
// dropped as text mode does).  1 for a line of at most max characters, 2 for
// a longer one (its text is not given and the rest of it is passed over), 0
// at the end of the file.
int nrv_userfile_line(FILE* f, std::string& line, size_t max);
