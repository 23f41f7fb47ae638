// Engine-start messages: records of an 8-character tag, the payload length
// as 8 decimal digits and the payload, exchanged with an engine-start daemon
// and, for the password exchange, with whoever starts an engine.
#pragma once
#include <cstddef>

constexpr int ESD_TAG_LEN = 8;
constexpr int ESD_HEADER_LEN = 16;  // tag and length digits

#define ESD_TAG_STDOUT "!STDOUT!"
#define ESD_TAG_ENGINE "!ENGINE!"
#define ESD_TAG_WEBUIE "!WEBUIE!"
#define ESD_TAG_FAILED "!FAILED!"
#define ESD_TAG_ENDNOW "!ENDNOW!"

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
