// Registry values of the host service.
#include "zep_ess/src/ess_reg.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "win32/w32_error.h"
#include "win32/w32_registry.h"
#include "zep_ess/src/ess_log.h"
#include "zep_ess/src/ess_router.h"

namespace {

// Builds the product key's path once from the release text, then opens and closes the key anew for
// each value read. Both value readers size a buffer, hand it to one shared query function and
// check the type themselves. The mutex guards the kept path and its done flag; it stays held while
// the release is fetched, which takes the router lock, so do not ask for the key while holding the
// router lock.
std::mutex g_lock;
std::string g_key;
bool g_key_done = false;

// Opens the product key for reading; null after a debug line.
HKEY open_key(const char* key) {
  HKEY root = nullptr, out = nullptr;
  long rc = RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &root);
  if (rc) {
    ess_debug_err(uint32_t(rc), "RegConnectRegistry failed");
    return nullptr;
  }
  rc = RegOpenKeyEx(root, key, 0, KEY_READ, &out);
  RegCloseKey(root);
  if (rc) {
    ess_debug_err(uint32_t(rc), "RegOpenKeyEx failed. Key:%s", key);
    return nullptr;
  }
  return out;
}

// The size of data on entry is the room offered; on success data is cut to the bytes read.
bool query(const char* name, std::vector<char>& data, unsigned* type) {
  const char* key = ess_product_key();
  if (!key) return false;
  HKEY k = open_key(key);
  if (!k) return false;
  unsigned size = unsigned(data.size());
  long rc = RegQueryValueEx(k, name, type, data.data(), &size);
  RegCloseKey(k);
  if (rc) {
    ess_debug_err(uint32_t(rc), "RegQueryValueEx failed. Key:%s Value:%s", key, name);
    return false;
  }
  data.resize(size);
  return true;
}

}  // namespace

const char* ess_product_key() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_key_done) return g_key.empty() ? nullptr : g_key.c_str();
  std::string release;
  ess_rc_release(release);
  // Set before the checks, so a failure is kept too: later calls return null without a second
  // event.
  g_key_done = true;
  if (release.empty()) {
    ess_event(ESS_EV_TEXT, {"GetVersion failed"});
    return nullptr;
  }
  std::string key = "SOFTWARE\\Brannwick\\CM Marlune\\" + release;
  if (key.size() > ESS_KEY_MAX) {
    ess_event(ESS_EV_TEXT, {"Exceeded MAX_PATH"});
    return nullptr;
  }
  g_key = key;
  return g_key.c_str();
}

void ess_product_key_reset() {
  std::lock_guard<std::mutex> g(g_lock);
  g_key.clear();
  g_key_done = false;
}

bool ess_reg_string(const char* name, size_t max, std::string& out) {
  // The extra byte is room for a stored terminator, which the value may also lack.
  std::vector<char> data(max + 1);
  unsigned type = 0;
  if (!query(name, data, &type) || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  out.assign(data.data(), data.size());
  size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return true;
}

bool ess_reg_dword(const char* name, uint32_t* out) {
  std::vector<char> data(4);
  unsigned type = 0;
  // A longer value already fails in the query, a shorter one here; *out then keeps the caller's
  // default.
  if (!query(name, data, &type) || type != REG_DWORD || data.size() != 4) return false;
  uint32_t v;
  memcpy(&v, data.data(), 4);
  *out = v;
  return true;
}
