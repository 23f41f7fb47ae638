// Registry operations: connect to the machine when one is named, open or
// create the key from there, do the one operation, close what was opened.
#include "platform/Registry.h"

#include "platform/Security.h"
#include "platform/message.h"
#include "win32/w32_error.h"

namespace {

// Passed only when Registry_Create makes or opens a key; the other operations never name a class.
constexpr const char* KEY_CLASS = "Application Global Data";

// Tells which value types hold characters and so need the terminator check in Registry_Read; other
// types are handed over as raw bytes.
bool is_text(unsigned type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The root to work from: the connected machine's root key, or the root key
// itself for this computer.  The connection is closed with the object.
class Root {
 public:
  // Without a machine name remote_ stays null, so the destructor closes nothing and the caller's
  // own root key is left open. After a failed connection key_ still holds the local root: error()
  // must be checked before key() is used, or the operation would run on this computer instead of
  // the named one.
  Root(const char* machine, HKEY root) : key_(root) {
    if (!machine) return;
    long rc = RegConnectRegistry(machine, root, &remote_);
    if (rc != 0) {
      Msg_Print(MSG_DEBUG, "RegConnectRegistry failed, machine name:%s, error:%d", machine,
                (int)rc);
      error_ = rc;
      return;
    }
    key_ = remote_;
  }
  ~Root() {
    if (remote_) RegCloseKey(remote_);
  }
  // A copy would close the same connection handle a second time.
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  long error() const { return error_; }
  HKEY key() const { return key_; }

 private:
  HKEY key_;
  HKEY remote_ = nullptr;
  long error_ = 0;
};

// An opened key, closed with the object.
class Key {
 public:
  // A connection error is taken over without trying to open anything, so one test of error()
  // covers both steps and the local registry is not touched by mistake.
  Key(const Root& root, const char* path, unsigned access) {
    error_ = root.error() ? root.error() : RegOpenKeyEx(root.key(), path, 0, access, &key_);
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  long error() const { return error_; }
  HKEY get() const { return key_; }
  // The Sc_ functions want the address of the handle, not the handle, as their object.
  HKEY* address() { return &key_; }

 private:
  HKEY key_ = nullptr;
  long error_ = 0;
};

// Opens a key and reports a failed open with the RegOpenKeyEx message (a
// failed connection has been reported already).
bool open_reported(const Root& root, Key& key, const char* path) {
  if (key.error() == 0) return true;
  if (root.error() == 0)
    Msg_Print(MSG_DEBUG, "RegOpenKeyEx failed, Key:%s, error:%d", path, (int)key.error());
  return false;
}

}  // namespace

int Registry_Read(const char* machine, HKEY root, const char* key, const char* value, char* buf,
                  unsigned size) {
  // Declaration order matters: k is destroyed before r, so the opened key is closed before the
  // connection it came through.
  Root r(machine, root);
  Key k(r, key, KEY_QUERY_VALUE);
  if (!open_reported(r, k, key)) return 0;
  // Goes in as the room in buf and comes back as the number of bytes stored.
  unsigned type = REG_NONE, got = size;
  // A null buffer would turn the call into a successful size query that delivers no data, so it is
  // refused here.
  long rc = buf ? RegQueryValueEx(k.get(), value, &type, buf, &got) : W32_ERROR_INVALID_PARAMETER;
  // With size 4, a stored "abc" without terminator gives got 3 and buf[3] is set to 0. Four bytes
  // ending in 0 pass as they are, while "abcd" fills the buffer without a terminator and is
  // refused. For got 0 the last-byte test is skipped, as there is no byte before the first.
  if (rc == 0 && is_text(type)) {
    // A text must keep its terminator inside the buffer.
    if (got < size)
      buf[got] = 0;
    else if (got == 0 || buf[got - 1] != 0)
      rc = W32_ERROR_MORE_DATA;
  }
  // Also reached for a text refused above, in which case buf has already been written; the caller
  // may use it only when 1 is returned.
  if (rc != 0) {
    Msg_Print(MSG_DEBUG, "RegQueryValueEx failed, Key:%s Value:%s, error:%d", key,
              value ? value : "", (int)rc);
    return 0;
  }
  return 1;
}

// The key must exist already, since it is opened and not created here; Registry_Create comes first
// for a new one.
int Registry_Write(const char* machine, HKEY root, const char* key, const char* value,
                   unsigned type, const void* data, unsigned size) {
  Root r(machine, root);
  Key k(r, key, KEY_SET_VALUE);
  if (!open_reported(r, k, key)) return 0;
  long rc = RegSetValueEx(k.get(), value, type, data, size);
  if (rc != 0) {
    Msg_Print(MSG_DEBUG, "RegSsetValueEx failed, Key:%s Value:%s, error:%d", key,
              value ? value : "", (int)rc);
    return 0;
  }
  return 1;
}

int Registry_Create(const char* machine, HKEY root, const char* key, unsigned access,
                    unsigned* disposition) {
  Root r(machine, root);
  // The connection failure was already reported by Root, so no second message is written.
  if (r.error()) return 0;
  HKEY k = nullptr;
  unsigned disp = 0;
  long rc = RegCreateKeyEx(r.key(), key, KEY_CLASS, REG_OPTION_NON_VOLATILE, access, &k, &disp);
  if (rc != 0) {
    Msg_Print(MSG_DEBUG, "RegCreateKeyEx failed, SubKey:%s, error:%d", key, (int)rc);
    return 0;
  }
  // Only the existence of the key and the disposition matter here; a caller who wants to work on
  // it opens it again with Registry_OpenKey.
  RegCloseKey(k);
  // Written on success only; after a failure the caller's variable keeps its old value.
  if (disposition) *disposition = disp;
  return 1;
}

int Registry_Delete(const char* machine, HKEY root, const char* key) {
  Root r(machine, root);
  if (r.error()) return 0;
  long rc = RegDeleteKey(r.key(), key);
  if (rc != 0) {
    Msg_Print(MSG_DEBUG, "RegDeleteKey failed, SubKey:%s, error:%d", key, (int)rc);
    return 0;
  }
  return 1;
}

long Registry_OpenKey(const char* machine, HKEY root, const char* key, unsigned access,
                      HKEY* out) {
  // Clearing *out first means a failed connection leaves a null handle there and not an old one.
  if (!out) return W32_ERROR_INVALID_PARAMETER;
  *out = nullptr;
  // The connection is closed when this function returns, while the key in *out stays open for the
  // caller.
  Root r(machine, root);
  if (r.error()) return r.error();
  long rc = RegOpenKeyEx(r.key(), key, 0, access, out);
  if (rc != 0) Msg_Print(MSG_DEBUG, "RegOpenKeyEx failed, Key:%s, error:%d", key, (int)rc);
  return rc;
}

// A trial open: the key is closed again on return. A key that is merely absent also leaves a debug
// message.
int Registry_CanOpen(const char* machine, HKEY root, const char* key, unsigned access) {
  Root r(machine, root);
  Key k(r, key, access);
  return open_reported(r, k, key) ? 1 : 0;
}

int Registry_HasValue(const char* machine, HKEY root, const char* key, unsigned access,
                      const char* value) {
  Root r(machine, root);
  // The query right is added because the lookup below needs it even when the caller asks for other
  // rights only.
  Key k(r, key, access | KEY_QUERY_VALUE);
  if (!open_reported(r, k, key)) return 0;
  unsigned size = 0;
  // With no data buffer only the presence of the value is tested, whatever its type or size. A
  // missing value gives 0 without a message, unlike a key that cannot be opened.
  return RegQueryValueEx(k.get(), value, nullptr, nullptr, &size) == 0 ? 1 : 0;
}

int Registry_MakeSecure(const char* machine, HKEY root, const char* key, int level) {
  Root r(machine, root);
  // READ_CONTROL lets the helper read the present permissions and WRITE_DAC lets it replace them;
  // the handle's rights are fixed at this open.
  Key k(r, key, WRITE_DAC | READ_CONTROL);
  // Tested directly and not through open_reported, so a failed connection is logged twice: by Root
  // and with the name of this operation.
  if (k.error()) {
    Msg_Print(MSG_DEBUG, "Registry_MakeSecure failed, Key:%s, error:%d", key, (int)k.error());
    return 0;
  }
  // The result is also 0 when the helper library or its function is missing, so this message
  // covers that case too.
  if (!Sc_MakeObjSecure(k.address(), SC_KIND_KEY, level, 0)) {
    Msg_Print(MSG_DEBUG, "Registry_MakeSecure failed, Key:%s", key);
    return 0;
  }
  return 1;
}

int Registry_SetOwner(const char* machine, HKEY root, const char* key, const char* domain,
                      const char* user) {
  Root r(machine, root);
  // Changing the owner needs WRITE_OWNER, a different right from the WRITE_DAC used for
  // permissions.
  Key k(r, key, WRITE_OWNER | READ_CONTROL);
  if (k.error()) {
    Msg_Print(MSG_DEBUG, "Registry_SetOwner failed, Key:%s, error:%d", key, (int)k.error());
    return 0;
  }
  if (!Sc_SetObjOwner(k.address(), SC_KIND_KEY, domain, user)) {
    Msg_Print(MSG_DEBUG, "Registry_SetOwner failed, Key:%s", key);
    return 0;
  }
  return 1;
}

int Registry_AddAccess(const char* machine, HKEY root, const char* key, int flag,
                       const char* account, int flag2) {
  Root r(machine, root);
  Key k(r, key, WRITE_DAC | READ_CONTROL);
  if (k.error()) {
    Msg_Print(MSG_DEBUG, "Registry_AddAccess failed, Key:%s, error:%d", key, (int)k.error());
    return 0;
  }
  // The closing 1 is is_key and has to go together with SC_KIND_KEY; both flags pass through
  // unread.
  if (!Sc_AddAccess(k.address(), SC_KIND_KEY, flag, account, flag2, 1)) {
    Msg_Print(MSG_DEBUG, "Registry_AddAccess failed, Key:%s", key);
    return 0;
  }
  return 1;
}
