// Key pairs and the password exchange.  makekey writes a new public and
// private key.  encrypt reads the own public and private key, the peer's
// public key and the text (nonce and password), and writes the text sealed
// under the session key of the two pairs; decrypt reads the three keys and a
// sealed text and writes the text.
#include <openssl/crypto.h>

#include "javahelper/jh_classes.h"
#include "javahelper/jh_crypto.h"
#include "javahelper/jh_frame.h"

namespace {

constexpr size_t kMax = 1024;  // bytes of every frame of the exchange

bool read_keys(std::string& pub, std::string& priv, std::string& peer, std::string& key) {
  return jh_read_frame(0, pub, kMax) && jh_read_frame(0, priv, kMax) &&
         jh_read_frame(0, peer, kMax) && jh_session_key(pub, priv, peer, key);
}

}  // namespace

int jh_kvnp(const std::string& command) {
  std::string pub, priv, peer, key, in, out;
  bool ok = false;
  if (command == "makekey") {
    ok = jh_make_keypair(pub, priv) && jh_write_frame(1, pub) && jh_write_frame(1, priv);
  } else if (command == "encrypt") {
    ok = read_keys(pub, priv, peer, key) && jh_read_frame(0, in, kMax) && jh_seal(key, in, out) &&
         jh_write_frame(1, out);
  } else if (command == "decrypt") {
    ok = read_keys(pub, priv, peer, key) && jh_read_frame(0, in, kMax) && jh_open(key, in, out) &&
         jh_write_frame(1, out);
  }
  for (std::string* s : {&priv, &key, &in, &out}) OPENSSL_cleanse(s->data(), s->size());
  return ok ? 0 : 1;
}
