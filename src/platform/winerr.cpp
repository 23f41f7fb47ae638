/*
 * Looks up a system error code and logs its text, with a fallback line for codes that exceed 32
 * bits or have no text.
 */
#include "platform/winerr.h"

#include "platform/message.h"
#include "win32/w32_errtext.h"

int winerr_Print(const char* what, unsigned long code) {
  char text[1024];
  if (code <= 0xFFFFFFFFul && FormatMessage((uint32_t)code, text, sizeof text) > 0) {
    Msg_Print(MSG_DEBUG, "%s: %s\n", what, text);
    return 0;
  }
  Msg_Print(MSG_DEBUG, "%s: An unknown error occured with error code: %d\n", what, (int)code);
  return 1;
}
