// Remote copy: the client and the two server halves of the remote-copy
// protocol, copying files and directory trees between this host and hosts
// reached through the remote-shell service.
//
// Records are text lines, then data: "T<mtime> 0 <atime> 0" before a file
// or directory whose times are kept, "C<mode> <size> <name>" and the
// size's bytes and a zero byte for a file, "D<mode> 0 <name>" to enter a
// directory and "E" to leave it.  Every record and every file's data is
// answered: a zero byte (ok), 1 and a text line (a warning; the transfer
// goes on) or 2 and a text line (the transfer ends).
//
// The receiver keeps every name inside its target: a name that is empty,
// "." or "..", or holds "/" or "\", ends the transfer.  Modes are masked
// to 0777 and by the umask, directories nest at most 64 deep and sizes are
// plain digits below 2^63.
#pragma once

constexpr int RCP_BLOCK = 512;         // bytes of a data block on the connection
constexpr int RCP_LOCAL_BLOCK = 4096;  // bytes of a block of a local copy
constexpr int RCP_PATH_MAX = 511;      // a path this long or longer is skipped
constexpr int RCP_DEPTH_MAX = 64;      // directory records nested in one receive
constexpr int RCP_RECORD_MAX = 1100;   // characters of one record line

struct rcp_options {
  bool preserve = false;        // -p: times and modes
  bool recursive = false;       // -r: directories
  bool binary = false;          // binary mode (text and binary are the same here)
  bool skip_unchanged = false;  // a target of the same size and time is kept
  bool count_only = false;      // count the files that would be copied
  bool target_dir = false;      // -d: the target must be a directory
  char separator = ':';         // between host and path in an operand
};

// Copies argv[0..argc-2] to argv[argc-1]; operands are local paths or
// [user "@"] host separator path.  The number of messages written (in
// count-only mode the number of files counted), or -1 when the copy as a
// whole fails.  *message (when given) receives the last message text.
int rcp_copy(int port, const rcp_options& o, int argc, char** argv, const char** message);

// The server halves, the connection on standard input: send the files
// named in argv, or receive into the one target argv[0].  Results as for
// rcp_copy.
int rcp_serve_source(const rcp_options& o, int argc, char** argv, const char** message);
int rcp_serve_sink(const rcp_options& o, int argc, char** argv, const char** message);

// The same over given descriptors (in: what the peer sends; out: where
// the answers go).
int rcp_source_on(int in, int out, const rcp_options& o, int argc, char** argv,
                  const char** message);
int rcp_sink_on(int in, int out, const rcp_options& o, const char* target, const char** message);

// An operand quoted for sh: in single quotes, a quote written '\''.
const char* rcp_shell_quote(const char* text);
