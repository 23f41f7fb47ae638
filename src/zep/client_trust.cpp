/*
 * Asks interpreted ciserver functions about trust, each call in a pool opened and closed around
 * it. The answer about this client is kept in process-wide state that client_is_trusted reads
 * before it asks; the answer about a host is not kept.
 */
#include "zep/client_trust.h"

#include <cstdio>
#include <cstring>

#include "emi/emi.h"
#include "kiv/dval.h"
#include "kiv/interp.h"
#include "kiv/rfc/rfc.h"
#include "util/mtx.h"
#include "win32/w32_identity.h"

namespace {

bool g_checking = true;
enum { UNASKED, TRUSTED, NOT_TRUSTED } g_answer = UNASKED;

}  // namespace

void client_trust_disable() { g_checking = false; }

bool client_os_user(char* out, size_t max) {
  // The size handed over counts the NUL, so out must hold max + 1 bytes.
  uint32_t size = uint32_t(max + 1);
  return GetUserName(out, &size) && out[0];
}

int client_is_trusted(char* token, size_t size) {
  if (!g_checking || g_answer == NOT_TRUSTED) return 0;
  // The token itself is not kept, so a caller wanting one asks again even after a trusted answer.
  if (g_answer == TRUSTED && !token) return 1;
  char user[TRUST_USER_MAX + 1];
  if (!client_os_user(user, TRUST_USER_MAX)) {
    fputs("Failed to get the OS user name.\n", stderr);
    return 0;
  }
  mtxid pool = mtx_open();
  if (pool == MTXID_BAD) {
    fputs("MTXID open failed.\n", stderr);
    return 0;
  }
  char* answer = nullptr;
  int ok = interp_call_by_name(pool, BT_STRING, &answer, "ciserver", "is_client_trusted",
                               BT_STRING, Rfc_host_name(), BT_STRING, user, BT_BOOLEAN,
                               token ? 1 : 0, BT_VOID);
  int result = 0;
  if (!ok) {
    // g_answer stays as it was, so a failed call is tried again next time.
    emi_clear(0);
    fputs("Failed to check for authenticate setting.\n", stderr);
  } else {
    g_answer = answer && *answer ? TRUSTED : NOT_TRUSTED;
    result = g_answer == TRUSTED;
    if (result && token) {
      // The NUL needs room too: a token of 8 characters needs a size of 9.
      if (strlen(answer) < size) {
        strcpy(token, answer);
      } else {
        fputs("Token buffer too small.\n", stderr);
        result = 0;
      }
    }
  }
  mtx_close(pool);
  return result;
}

int host_supports_tc(const char* host) {
  mtxid pool = mtx_open();
  if (pool == MTXID_BAD) {
    fputs("MTXID open failed.\n", stderr);
    return 0;
  }
  int32_t yes = 0;
  if (!interp_call_by_name(pool, BT_BOOLEAN, &yes, "ciserver", "host_support_TC", BT_STRING,
                           host ? host : "", BT_VOID)) {
    emi_clear(0);
    fputs("Failed to check for trusted client support on the target machine.\n", stderr);
    yes = 0;
  }
  mtx_close(pool);
  return yes != 0;
}
