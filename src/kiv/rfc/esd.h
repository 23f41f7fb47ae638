// Engine-start messages: records of an 8-character tag, the payload length
// as 8 decimal digits and the payload, exchanged with an engine-start daemon
// and, for the password exchange, with whoever starts an engine; the engine
// environment sent with a start, and the copier of the engine's output into
// the engine log.
#pragma once
#include <cstddef>

constexpr int ESD_TAG_LEN = 8;
constexpr int ESD_HEADER_LEN = 16;  // tag and length digits

#define ESD_TAG_STDOUT "!STDOUT!"
#define ESD_TAG_ENGINE "!ENGINE!"
#define ESD_TAG_WEBUIE "!WEBUIE!"
#define ESD_TAG_FAILED "!FAILED!"
#define ESD_TAG_ENDNOW "!ENDNOW!"
#define ESD_ENGINE_ENV_SECTION "Engine environment variables"
constexpr size_t ESD_LOG_PIECE = 2048;  // bytes the log copier receives at a time

// Sends header and payload completely; 1, or 0 after a line on standard
// error.
int esd_send_msg(int sock, const char* tag, const char* payload, size_t length);
int esd_send_text(int sock, const char* tag, const char* text);
// Reads one message: the tag into header (ESD_TAG_LEN + 1 bytes), the
// payload NUL-terminated into buffer (capacity bytes, the terminator
// included) and its length into *length.  A length field that is not 8
// digits, or a payload that does not fit, is refused.  1, or 0 after a line
// on standard error naming the context.
int esd_read_msg(int sock, char* header, char* buffer, size_t capacity, size_t* length,
                 const char* context);

// Copies ZEP_DEBUG, ZEP_TRACE, ZEP_ENG_TRACE, RFC_DUMP and ESD_DUMP, where
// set, into the engine environment section at the system level.
void esd_env_to_prefs(void);
// Sends every name=value entry of that section as "!ENGINE!" (never one for
// ZEP_HOME), then an empty "!ENGINE!"; the last send's result.
int esd_send_engine_env(int sock);
// "!FAILED!" with the text: an engine that cannot complete its start.
int Rfc_send_engine_failed(int sock, const char* text);

// The engine log, ZEP_ENGLOG when set and not empty, else "zep_eng.log" in
// the user's home, opened for appending (created for its owner only).  The
// descriptor, or -1 after message 6553.
int esd_open_englog(void);
// Copies what arrives on the socket into the log until the socket is closed
// or fails, each line end written as "\r\n" and everything else unchanged;
// closes both.
void rfc_englog_copier(int sock, int log_fd);
// Writes the pending bytes (output that came with the daemon's sync line)
// the same way, then runs the copier on a thread of its own, which owns
// both descriptors.  1, or 0 with both closed.
int esd_start_englog_copier(int sock, int log_fd, const char* pending, size_t length);
