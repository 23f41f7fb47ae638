// The bridge to the helper classes run under the installation's Java
// runtime: key pairs and the password exchange (KVNP), the user's rc file of
// host passwords (ZepRCFile) and signed messages (MacUtilities).  Helpers
// are child processes driven over pipes in frames of a 5-digit length and
// the bytes.
//
// The key pair comes from the user's ".zeppks" in the home directory, else
// from the installation's etc\zeppks (made per host at set-up, readable by
// the service account only), else it is generated and kept in memory.  A
// key file that others may read or that is not the user's own is refused.
// No key ships with the system.
//
// Failures print a line on standard error and give 0 or -1; lines marked
// verbose appear only with the verbose flag (ESD_DUMP).  Single-threaded.
#pragma once
#include <cstddef>

constexpr size_t CRYPT_FRAME_LIMIT = 100000;  // a frame's length is below this
constexpr size_t CRYPT_EXCHANGE_MAX = 1024;   // bytes of a key or sealed text
constexpr size_t CRYPT_NONCE_LEN = 4;
// Nonce and password share one exchange buffer.
constexpr size_t CRYPT_PASSWORD_MAX = CRYPT_EXCHANGE_MAX - CRYPT_NONCE_LEN - 1;  // 1019
constexpr size_t CRYPT_ZEPRC_PASSWORD_MAX = 39;
constexpr unsigned char CRYPT_KEY_FILE_MASK = 0x5A;

#define CRYPT_CLASS_KVNP "com.brannwick.cm.util.KVNP"
#define CRYPT_CLASS_RCFILE "com.brannwick.cm.util.ZepRCFile"
#define CRYPT_CLASS_MAC "com.brannwick.cm.util.MacUtilities"
#define CRYPT_USER_KEY_FILE ".zeppks"
#define CRYPT_HOME_KEY_FILE "zeppks"

void crypt_set_verbose(int flag);

// Starts the helper class with the NULL-ended arguments.  in_pipe: the
// helper's standard input reads in_pipe[0] (the parent writes in_pipe[1]);
// out_pipe: its standard output writes out_pipe[1] (the parent reads
// out_pipe[0]); NULL keeps the process's own.  The child's ends are closed
// here.  The process id, or -1.
int crypt_run_java(const char* cls, const char* const* args, int* in_pipe, int* out_pipe);
// A pipe for crypt_run_java; 1, or 0 after "unable to create pipe (%u)".
int crypt_make_pipe(int fds[2]);

// One frame; 1, or 0.  A message of CRYPT_FRAME_LIMIT bytes or more is
// refused before anything is written.
int crypt_pipe_write(int fd, const void* bytes, size_t length);
// One frame into the buffer; its length, or -1 (also for a frame longer than
// the capacity).
long crypt_pipe_read(int fd, void* buffer, size_t capacity);

// Nonzero when a public key is loaded (from a file or generated).
int crypt_load_keys(void);
int crypt_make_keys(void);
int crypt_read_key_file(const char* name);
// Writes the loaded pair (generated first when none is) to the file, for its
// owner only: how set-up makes the installation's key.
int crypt_write_key_file(const char* name);
// Forgets the loaded pair (clearing it); for tests.
void crypt_forget_keys(void);

// The password exchange over an engine-start connection.  A password longer
// than CRYPT_PASSWORD_MAX is refused before anything is sent.
int crypt_send_password(int sock, const char* password);
int crypt_receive_password(int sock, char* buffer, size_t capacity);

int crypt_zeprc_write(const char* host, const char* password);
// buffer: at least CRYPT_ZEPRC_PASSWORD_MAX + 1 bytes.
int crypt_zeprc_read(const char* host, char* buffer);

// Gives kivlib's signed-message builtins these two; a program's start-up
// calls it once (until then the builtins answer that signing is missing).
void crypt_install_signing(void);
int crypt_create_signed_message(const char* key, const char* message, char* result,
                                size_t capacity);
int crypt_read_signed_message(const char* key, const char* signed_message, char* result,
                              size_t capacity);
// The transform applied to a signing result: reversed, then each byte
// combined with the byte at a third of the length unless that would give a
// control character.
void crypt_transform_signed(char* text, size_t length);
