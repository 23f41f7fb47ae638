/*
 * Seals a password into hex text with AES-256-GCM and opens it again, both with one 32-byte key
 * kept in a file. Sealing makes that file when the key cannot be read; opening only reads it. The
 * sealed bytes are a fresh 12-byte IV, the ciphertext and a 16-byte tag, in that order, and both
 * functions depend on this layout.
 */
#include "platform/postcrypt.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/Path.h"
#include "platform/prod.h"
#include "win32/w32_drive.h"

namespace {

constexpr size_t kKey = 32, kIv = 12, kTag = 16;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

unsigned char* u(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* u(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool key_path(std::string& host) {
  std::string etc = Path_AddName(prod_GetHome(), "etc");
  return w32_host_path(Path_AddName(etc.c_str(), POSTCRYPT_KEY_FILE), host) == 1;
}

bool random_bytes(size_t n, std::string& out) {
  out.assign(n, '\0');
  return getrandom(out.data(), n, 0) == static_cast<ssize_t>(n);
}

// The key, from a regular file of this account (or the superuser's) that
// nobody else may use.  The superuser (the host service) reads the key the
// administrator account made.
bool read_key(std::string& key) {
  std::string path;
  if (!key_path(path)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  // One byte more than the key is asked for, so a 33-byte file returns 33 and is refused instead
  // of being cut to 32.
  key.assign(kKey + 1, '\0');
  // The checks use the open descriptor, so they describe the very file that is read. Mode 0600
  // passes; 0640 leaves 040 under the mask and fails.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 &&
            (st.st_uid == geteuid() || st.st_uid == 0 || geteuid() == 0) &&
            read(fd, key.data(), key.size()) == static_cast<ssize_t>(kKey);
  close(fd);
  key.resize(kKey);
  return ok;
}

bool make_key(std::string& key) {
  std::string path;
  if (!key_path(path) || !random_bytes(kKey, key)) return false;
  // O_EXCL lets just one process create the file; another that gets EEXIST drops its own random
  // bytes and reads the key from there.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno == EEXIST && read_key(key);  // made meanwhile
  bool ok = write(fd, key.data(), kKey) == static_cast<ssize_t>(kKey);
  ok = close(fd) == 0 && ok;
  // A partial file would fail read_key and also block the next exclusive create, so it is removed.
  if (!ok) unlink(path.c_str());
  return ok;
}

std::string hex(const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that byte 0xAF indexes 10 and 15 and gives "af"; a negative char would index
  // before the table.
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

bool unhex(const std::string& text, std::string& bytes) {
  auto v = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  if (text.size() % 2) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = v(text[i]), lo = v(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

bool Postcrypt_Seal(const std::string& password, std::string& sealed) {
  std::string key, iv;
  if ((!read_key(key) && !make_key(key)) || !random_bytes(kIv, iv)) return false;
  std::string body(password.size(), '\0'), tag(kTag, '\0');
  int n = 0, m = 0;
  Cipher ctx(EVP_CIPHER_CTX_new());
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(iv)) > 0 &&
            EVP_EncryptUpdate(ctx.get(), u(body), &n, u(password),
                              static_cast<int>(password.size())) > 0 &&
            EVP_EncryptFinal_ex(ctx.get(), u(body) + n, &m) > 0 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, tag.data()) > 0;
  OPENSSL_cleanse(key.data(), key.size());
  // An 8-byte password gives 12 + 8 + 16 = 36 bytes, so 72 hex digits.
  if (ok) sealed = hex(iv + body + tag);
  return ok;
}

bool Postcrypt_Open(const std::string& sealed, std::string& password) {
  std::string key, raw;
  // The size test must precede the subtractions below, which would wrap under 28 bytes. A return
  // here leaves password untouched.
  if (!unhex(sealed, raw) || raw.size() < kIv + kTag || !read_key(key)) return false;
  std::string iv = raw.substr(0, kIv), tag = raw.substr(raw.size() - kTag);
  std::string body = raw.substr(kIv, raw.size() - kIv - kTag);
  password.assign(body.size(), '\0');
  int n = 0, m = 0;
  Cipher ctx(EVP_CIPHER_CTX_new());
  // The update writes plaintext before anything is verified; the final call checks the tag, which
  // must be set by then. Hence a failure wipes password.
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(iv)) > 0 &&
      EVP_DecryptUpdate(ctx.get(), u(password), &n, u(body), static_cast<int>(body.size())) > 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) > 0 &&
      EVP_DecryptFinal_ex(ctx.get(), u(password) + n, &m) > 0;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    OPENSSL_cleanse(password.data(), password.size());
    password.clear();
  }
  return ok;
}
