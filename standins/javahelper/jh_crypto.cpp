/*
 * Carries out the helper's key exchange, sealing, message authentication, hex coding and private
 * file access. Keys, sealed texts and digests are raw bytes in std::string, which may contain
 * NULs. The exchange runs from a key pair through the session key to sealing or opening; no state
 * is kept between calls, so the caller holds each key. Apart from the digest, comparison and hex
 * encoder, functions fill reference parameters and return false on failure, when an output may be
 * partly written.
 */
#include "javahelper/jh_crypto.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

// Sealing adds 12 + 16 = 28 bytes: a 40-byte text becomes 68, an empty one 28.
constexpr size_t kIv = 12, kTag = 16;
// Goes into every session key, so both sides must use the same text or they derive different keys.
const char kInfo[] = "zep password exchange";

// Lets the smart pointers below free OpenSSL objects on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* u(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* u(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Derives JH_KEY_BYTES from ikm without setting a salt. out gets its full size first because the
// derivation writes straight into it; on failure its content is no key.
bool hkdf(const std::string& ikm, const std::string& info, std::string& out) {
  Ctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  out.assign(JH_KEY_BYTES, '\0');
  size_t n = out.size();
  return ctx && EVP_PKEY_derive_init(ctx.get()) > 0 &&
         EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) > 0 &&
         EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), u(ikm), static_cast<int>(ikm.size())) > 0 &&
         EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), u(info), static_cast<int>(info.size())) > 0 &&
         EVP_PKEY_derive(ctx.get(), u(out), &n) > 0 && n == JH_KEY_BYTES;
}

}  // namespace

bool jh_random(size_t n, std::string& out) {
  out.assign(n, '\0');
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues after what has already arrived.
  while (got < n) {
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool jh_make_keypair(std::string& pub, std::string& priv) {
  Ctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) <= 0)
    return false;
  Pkey key(raw);
  // Each length goes in as the buffer size and comes back as the bytes written, hence the check
  // afterwards.
  size_t np = JH_KEY_BYTES, ns = JH_KEY_BYTES;
  pub.assign(np, '\0');
  priv.assign(ns, '\0');
  return EVP_PKEY_get_raw_public_key(key.get(), u(pub), &np) > 0 &&
         EVP_PKEY_get_raw_private_key(key.get(), u(priv), &ns) > 0 && np == JH_KEY_BYTES &&
         ns == JH_KEY_BYTES;
}

bool jh_session_key(const std::string& own_pub, const std::string& own_priv,
                    const std::string& peer_pub, std::string& key) {
  // own_pub takes no part in the X25519 step and only enters info below; if it does not belong to
  // own_priv, the peer derives another key.
  if (own_pub.size() != JH_KEY_BYTES || own_priv.size() != JH_KEY_BYTES ||
      peer_pub.size() != JH_KEY_BYTES)
    return false;
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(own_priv), own_priv.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(peer_pub), peer_pub.size()));
  if (!mine || !peer) return false;
  Ctx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  std::string shared(JH_KEY_BYTES, '\0');
  size_t n = shared.size();
  bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) > 0 &&
            EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) > 0 &&
            EVP_PKEY_derive(ctx.get(), u(shared), &n) > 0 && n == JH_KEY_BYTES;
  // Both sides bind the same two public keys, the smaller first.
  std::string info = kInfo;
  // With keys A < B, the holder of A appends A + B, and the holder of B, finding its own key
  // larger, also appends A + B.
  info += own_pub < peer_pub ? own_pub + peer_pub : peer_pub + own_pub;
  ok = ok && hkdf(shared, info, key);
  // Failures above are carried in ok instead of returning, so the shared secret is wiped on every
  // path from here.
  OPENSSL_cleanse(shared.data(), shared.size());
  return ok;
}

// The IV must be new for each call, since GCM loses its protection when one repeats under the same
// key. The cipher text is as long as the plain text, and the tag can be fetched only after the
// final step.
bool jh_seal(const std::string& key, const std::string& plain, std::string& sealed) {
  std::string iv;
  if (key.size() != JH_KEY_BYTES || !jh_random(kIv, iv)) return false;
  Cipher ctx(EVP_CIPHER_CTX_new());
  std::string body(plain.size(), '\0'), tag(kTag, '\0');
  int n = 0, m = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(iv)) <= 0 ||
      EVP_EncryptUpdate(ctx.get(), u(body), &n, u(plain), static_cast<int>(plain.size())) <= 0 ||
      EVP_EncryptFinal_ex(ctx.get(), u(body) + n, &m) <= 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, u(tag)) <= 0)
    return false;
  sealed = iv + body + tag;
  return true;
}

bool jh_open(const std::string& key, const std::string& sealed, std::string& plain) {
  // The minimum size also keeps the subtractions below from wrapping around. A 68-byte input
  // splits into 12 bytes of IV, 40 of body and 16 of tag.
  if (key.size() != JH_KEY_BYTES || sealed.size() < kIv + kTag) return false;
  std::string iv = sealed.substr(0, kIv), tag = sealed.substr(sealed.size() - kTag);
  std::string body = sealed.substr(kIv, sealed.size() - kIv - kTag);
  Cipher ctx(EVP_CIPHER_CTX_new());
  plain.assign(body.size(), '\0');
  int n = 0, m = 0;
  // The tag has to be set before the final step, which compares it; until that succeeds, plain
  // holds unverified text.
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(iv)) > 0 &&
      EVP_DecryptUpdate(ctx.get(), u(plain), &n, u(body), static_cast<int>(body.size())) > 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) > 0 &&
      EVP_DecryptFinal_ex(ctx.get(), u(plain) + n, &m) > 0;
  // Unverified text is wiped so that no caller can use it by mistake.
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    plain.clear();
  }
  return ok;
}

std::string jh_hmac(const std::string& key, const std::string& message) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), u(message), message.size(), md, &n);
  // n is 32 for SHA-256; the result is raw bytes, not hex.
  return std::string(reinterpret_cast<char*>(md), n);
}

bool jh_equal(const std::string& a, const std::string& b) {
  // The sizes must match first, because CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string jh_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // unsigned char keeps bytes above 0x7f from giving a negative index; 0xa7 gives 'a' and then
  // '7'.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool jh_unhex(const std::string& hex, std::string& bytes) {
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // An odd length is refused before bytes is touched, while a bad digit later leaves the part
  // decoded so far. "A7" gives 10 * 16 + 7 = 167, and an empty text gives empty bytes.
  if (hex.size() % 2) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

bool jh_read_private_file(const std::string& path, std::string& content, std::string& why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // The reasons are worded to follow a subject, as in the single sign-on message "the
    // installation's secret ...".
    why = errno == ELOOP ? "is a link" : "cannot be opened";
    return false;
  }
  struct stat st;
  // The checks use the open descriptor, so they apply to the very file that is read even if the
  // path is replaced meanwhile.
  bool ok = fstat(fd, &st) == 0;
  if (!ok || !S_ISREG(st.st_mode)) {
    why = "is not a regular file";
  } else if (st.st_uid != geteuid()) {
    why = "does not belong to this user";
  } else if (st.st_mode & 077) {
    why = "may be used by others";
  } else {
    content.clear();
    char buf[4096];
    ssize_t r;
    // An interrupted read repeats; the loop ends with r 0 at the end of the file or below 0 on an
    // error.
    while ((r = read(fd, buf, sizeof buf)) > 0 || (r < 0 && errno == EINTR))
      if (r > 0) content.append(buf, static_cast<size_t>(r));
    if (r == 0) {
      close(fd);
      return true;
    }
    why = "cannot be read";
  }
  close(fd);
  return false;
}

bool jh_write_private_file(const std::string& path, const std::string& content) {
  std::string temp = path + ".new";
  // A leftover from an earlier run would make O_EXCL fail.
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The umask can take bits away from the mode given to open, so it is set again.
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < content.size()) {
    ssize_t r = write(fd, content.data() + done, content.size() - done);
    if (r < 0 && errno == EINTR) continue;
    ok = r > 0;
    if (ok) done += static_cast<size_t>(r);
  }
  // close comes first in the condition so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  // The rename swaps the complete file in as one step; until then the old content stays in place.
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}
