/*
 * Stores the administrator's account, the change account and the user domains as posts. An account
 * post holds "user password" with the password sealed and the whole then scrambled into letters;
 * reading undoes both layers in reverse order. The administrator's text is split into domain, user
 * and password, packed one after another, each with its terminator. Look-ups without a caller's
 * buffer share one packed copy, which lasts until it is freed or a new account is saved.
 */
#include "platform/prodadm.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Crypt/crypt.h"
#include "platform/OS.h"
#include "platform/message.h"
#include "platform/platform_errno.h"
#include "platform/postcrypt.h"
#include "platform/posts.h"

namespace {

constexpr int kRead = 1, kWrite = 3;

std::string g_copy;  // the process's packed copy; empty when not read
// Static so that prodadm_GetChangeUserName can return it; the next call overwrites it.
char g_change_name[PRODADM_CHANGE_NAME_MAX];

// Two letters per byte, terminator included: "ab" is 3 bytes and gives 6 letters. unscramble uses
// that terminator as its check.
std::string scramble(const std::string& text) {
  std::string letters(2 * (text.size() + 1), '\0');
  crypt_letters_encode(reinterpret_cast<const unsigned char*>(text.c_str()),
                       static_cast<int>(text.size() + 1), letters.data());
  return letters;
}

// The scrambled text back, which must end with its terminator.
bool unscramble(const std::string& letters, std::string& text) {
  if (letters.empty() || letters.size() % 2) return false;
  // Six letters give 3 bytes, of which the last must be the only zero; a zero further in means
  // damaged text and is refused.
  std::string bytes(letters.size() / 2, '\0');
  if (!crypt_letters_decode(letters.data(), static_cast<int>(bytes.size()),
                            reinterpret_cast<unsigned char*>(bytes.data())) ||
      bytes.back() != '\0' || strlen(bytes.c_str()) != bytes.size() - 1)
    return false;
  text = bytes.c_str();
  return true;
}

// Reads a scrambled account post: 1 with its text, 0 with errno 2 when it
// is missing or empty, with 22 when it does not unscramble.
int read_account_post(const char* name, std::string& text) {
  std::string letters;
  if (!Post_GetText(name, kRead, letters) || letters.empty()) {
    platform_errno = ENOENT;
    return 0;
  }
  if (!unscramble(letters, text)) {
    platform_errno = EINVAL;
    return 0;
  }
  return 1;
}

// "user password" with the password sealed; false when it cannot be.
bool account_text(const std::string& user, const char* password, std::string& text) {
  std::string sealed;
  // A NULL password is sealed as an empty one. The blank added below is where the readers cut, so
  // a user name must not contain one.
  if (!Postcrypt_Seal(password ? password : "", sealed)) return false;
  text = user + " " + sealed;
  return true;
}

// The password part back; an empty part is an empty password.
bool open_password(const std::string& sealed, std::string& password) {
  password.clear();
  return sealed.empty() || Postcrypt_Open(sealed, password);
}

// Splits the administrator text into the packed three texts.
std::string pack(const std::string& text, std::string& password_part) {
  // For "LAB\eva xyz" bs is 3 and blank is 7, giving domain "LAB", user "eva" and password part
  // "xyz". A leading "\" or ".\" means no domain, but the user still starts after the backslash.
  size_t bs = text.find('\\');
  bool no_domain = bs == std::string::npos || bs == 0 || text.compare(0, 2, ".\\") == 0;
  std::string domain = no_domain ? "" : text.substr(0, bs);
  size_t start = bs == std::string::npos ? 0 : bs + 1;
  size_t blank = text.find(' ', start);
  std::string user = blank == std::string::npos ? "" : text.substr(start, blank - start);
  password_part = blank == std::string::npos ? "" : text.substr(blank + 1);
  // The zeros are real characters of the string; the caller adds the password and the third one.
  return domain + '\0' + user + '\0';
}

// The process's copy, read on first use.
const char* copy(void) {
  if (!g_copy.empty()) return g_copy.data();
  // A positive answer is the size needed and is used for the second and last try.
  size_t size = PRODADM_POST_MAX;
  for (int tries = 0; tries < 2; tries++) {
    std::string buf(size, '\0');
    int r = prodadm_GetAdminUserInfo(buf.data(), buf.size());
    if (r < 0) return nullptr;
    if (r == 0) {
      g_copy = buf;
      return g_copy.data();
    }
    size = static_cast<size_t>(r);
  }
  fprintf(stderr, "Malloc failed - size (%d)\n", static_cast<int>(size));
  return nullptr;
}

const char* info_part(const char* info, const char** out, int index) {
  if (!out) {
    platform_errno = EINVAL;
    return nullptr;
  }
  const char* p = info ? info : copy();
  if (!p) return *out = nullptr;
  // Each step passes one text and its terminator: in "LAB", "eva", "pw" the starts are 0, 4 and 8.
  // The caller's info must therefore be in the packed form.
  for (int i = 0; i < index; i++) p += strlen(p) + 1;
  return *out = p;
}

}  // namespace

// Returns 0 when the buffer is filled, -1 on failure, or else the number of bytes needed, with the
// buffer untouched: "LAB", "eva", "pw" need 4 + 4 + 3 = 11.
int prodadm_GetAdminUserInfo(char* buffer, size_t size) {
  std::string text, sealed, password;
  if (!read_account_post(PRODADM_ADMIN_POST, text)) return -1;
  std::string packed = pack(text, sealed);
  if (!open_password(sealed, password)) {
    platform_errno = ENOENT;  // a password that cannot be opened counts as missing
    return -1;
  }
  packed += password + '\0';
  memset(password.data(), 0, password.size());
  if (!buffer || packed.size() > size) return static_cast<int>(packed.size());
  memcpy(buffer, packed.data(), packed.size());
  memset(packed.data(), 0, packed.size());
  return 0;
}

const char* prodadm_InfoDomain(const char* info, const char** out) {
  return info_part(info, out, 0);
}
const char* prodadm_InfoUser(const char* info, const char** out) { return info_part(info, out, 1); }
const char* prodadm_InfoPassword(const char* info, const char** out) {
  return info_part(info, out, 2);
}

int prodadm_SaveAdminUserInfo(const char* domain, const char* user, const char* password) {
  std::string who = domain && *domain ? std::string(domain) + "\\" : "";
  who += user && *user ? user : PRODADM_DEFAULT_USER;
  std::string text;
  if (!account_text(who, password, text)) return 0;
  // Dropped so that the next look-up reads the new post. When sealing fails above, both the copy
  // and the old post stay.
  prodadm_FreeAdminUserInfo();
  return Post_Message(PRODADM_ADMIN_POST, scramble(text).c_str(), kWrite);
}

int prodadm_CheckAdminUser(void) {
  char buf[PRODADM_CHECK_BUFFER];
  int r = prodadm_GetAdminUserInfo(buf, sizeof buf);
  if (r > 0) {
    Msg_Print(MSG_ERROR, "data buffer for admin user info is too small\n");
    return 0;
  }
  if (r < 0) {
    Msg_Print(MSG_ERROR, "admin user info lookup failed. Check if the router is running\n");
    return 0;
  }
  const char *domain = nullptr, *user = nullptr;
  prodadm_InfoDomain(buf, &domain);
  prodadm_InfoUser(buf, &user);
  int result = OS_CheckUser(domain, user);
  // Cleared only now, because domain and user point into buf.
  memset(buf, 0, sizeof buf);
  return result;
}

// Points into the process's copy, so a save or prodadm_FreeAdminUserInfo ends its life.
const char* prodadm_GetAdminUserName(void) {
  const char* user = nullptr;
  return prodadm_InfoUser(nullptr, &user);
}

int prodadm_GetQualifiedAdminUserName(char* buffer, size_t size) {
  const char *domain = nullptr, *user = nullptr;
  if (!prodadm_InfoDomain(nullptr, &domain) || !prodadm_InfoUser(nullptr, &user)) return -1;
  std::string name = *domain ? std::string(domain) + "\\" + user : user;
  // "LAB\eva" has 7 characters, so a shorter buffer than 8 bytes gets the answer 8 and is not
  // written to.
  if (!buffer || name.size() + 1 > size) return static_cast<int>(name.size() + 1);
  memcpy(buffer, name.c_str(), name.size() + 1);
  return 0;
}

void prodadm_FreeAdminUserInfo(void) {
  // Overwritten first, since clear only resets the length and would leave the password in memory.
  memset(g_copy.data(), 0, g_copy.size());
  g_copy.clear();
}

int prodadm_GetChangeUserInfo(char* user, size_t* user_size, char* password,
                              size_t* password_size) {
  std::string text, pw;
  if (!user_size || !password_size) {
    platform_errno = EINVAL;
    return 0;
  }
  if (!read_account_post(PRODADM_CHANGE_POST, text)) return 0;
  size_t blank = text.find(' ');
  // Without a blank, the whole text is the name and the password is empty.
  std::string name = text.substr(0, blank);
  if (!open_password(blank == std::string::npos ? "" : text.substr(blank + 1), pw)) {
    platform_errno = ENOENT;
    return 0;
  }
  // Worked out before the sizes are replaced by the bytes needed, which callers get on success and
  // on ERANGE alike. The strict comparison leaves room for the terminator.
  bool fits = user && password && name.size() < *user_size && pw.size() < *password_size;
  *user_size = name.size() + 1;
  *password_size = pw.size() + 1;
  if (fits) {
    memcpy(user, name.c_str(), name.size() + 1);
    memcpy(password, pw.c_str(), pw.size() + 1);
  } else {
    platform_errno = ERANGE;
  }
  memset(pw.data(), 0, pw.size());
  return fits ? 1 : 0;
}

const char* prodadm_GetChangeUserName(void) {
  char password[PRODADM_CHANGE_NAME_MAX];
  size_t us = sizeof g_change_name, ps = sizeof password;
  int ok = prodadm_GetChangeUserInfo(g_change_name, &us, password, &ps);
  memset(password, 0, sizeof password);
  return ok ? g_change_name : nullptr;
}

// Unlike the administrator's save, a missing user gets no default name and is stored as empty.
int prodadm_SaveChangeUserInfo(const char* user, const char* password) {
  std::string text;
  if (!account_text(user ? user : "", password, text)) return 0;
  return Post_Message(PRODADM_CHANGE_POST, scramble(text).c_str(), kWrite);
}

int prodadm_ClearChangeUserInfo(void) { return Post_DelMessage(PRODADM_CHANGE_POST, kRead); }

// Stored as plain text, neither sealed nor scrambled.
int prodadm_SaveUserDomains(const char* text) {
  return Post_Message(PRODADM_DOMAINS_POST, text ? text : "", kWrite);
}

// Here 0 means success, whereas prodadm_GetChangeUserInfo returns 1 for it.
int prodadm_GetUserDomains(char* buffer, size_t* size) {
  if (Post_GetMessage(PRODADM_DOMAINS_POST, buffer, size, kRead)) return 0;
  platform_errno = ENOENT;
  return -1;
}
