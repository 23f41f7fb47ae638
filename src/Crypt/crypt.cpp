// Text scrambler, method 1: two letters per byte, low half first, each
// shifted by the byte's position modulo the period.
#include "Crypt/crypt.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform_errno.h"

namespace {

int fail(int code) {
  platform_errno = code;
  return 0;
}

char letter(int nibble, int position) {
  return static_cast<char>(CRYPT_BASE_LETTER + nibble + position % CRYPT_PERIOD);
}

// The 4-bit value a letter carries at a position, or -1 when the letter is
// not one the code writes there.
int nibble(char c, int position) {
  int v = static_cast<unsigned char>(c) - CRYPT_BASE_LETTER - position % CRYPT_PERIOD;
  return v >= 0 && v <= 15 ? v : -1;
}

bool usable(const crypt_conf* conf, const char* text, const int* length) {
  return conf != nullptr && conf->method == CRYPT_METHOD_LETTERS && text != nullptr &&
         length != nullptr && *length >= 0;
}

// Makes the work buffer hold at least n bytes.
bool reserve(crypt_conf* conf, int n) {
  if (n <= conf->size) return true;
  int grown = conf->size > 0 ? conf->size : CRYPT_WORK_INITIAL;
  while (grown < n) grown = grown > INT_MAX / 2 ? n : grown * 2;
  auto* work = static_cast<unsigned char*>(realloc(conf->work, static_cast<size_t>(grown)));
  if (work == nullptr) return false;
  conf->work = work;
  conf->size = grown;
  return true;
}

}  // namespace

void crypt_letters_encode(const unsigned char* in, int n, char* out) {
  for (int i = 0; i < n; i++) {
    out[2 * i] = letter(in[i] & 0x0F, i);
    out[2 * i + 1] = letter(in[i] >> 4, i);
  }
}

int crypt_letters_decode(const char* in, int n, unsigned char* out) {
  for (int i = 0; i < n; i++) {
    int low = nibble(in[2 * i], i), high = nibble(in[2 * i + 1], i);
    if (low < 0 || high < 0) return fail(EINVAL);
    out[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return 1;
}

crypt_conf* crypt_get_conf(int method) {
  if (method != CRYPT_METHOD_LETTERS) {
    platform_errno = EINVAL;
    return nullptr;
  }
  auto* conf = static_cast<crypt_conf*>(calloc(1, sizeof(crypt_conf)));
  if (conf == nullptr || !reserve(conf, CRYPT_WORK_INITIAL)) {
    free(conf);
    platform_errno = ENOMEM;
    return nullptr;
  }
  conf->method = method;
  return conf;
}

int crypt_free_conf(crypt_conf* conf) {
  if (conf == nullptr) return fail(EINVAL);
  free(conf->work);
  free(conf);
  return 1;
}

int crypt_encrypt(crypt_conf* conf, char* text, int* length, int size) {
  if (!usable(conf, text, length)) return fail(EINVAL);
  const int n = *length;
  if (n > INT_MAX / 2) return fail(ERANGE);
  if (size < 2 * n) {
    *length = 2 * n;
    return fail(ERANGE);
  }
  if (!reserve(conf, n)) return fail(ENOMEM);
  memcpy(conf->work, text, static_cast<size_t>(n));
  crypt_letters_encode(conf->work, n, text);
  *length = 2 * n;
  return 1;
}

int crypt_decrypt(crypt_conf* conf, char* text, int* length, int size) {
  if (!usable(conf, text, length) || *length % 2 != 0) return fail(EINVAL);
  const int n = *length / 2;
  if (size < n) {
    *length = n;
    return fail(ERANGE);
  }
  // Decoded aside first, so a bad letter leaves the text as it was.
  if (!reserve(conf, n)) return fail(ENOMEM);
  if (!crypt_letters_decode(text, n, conf->work)) return 0;
  memcpy(text, conf->work, static_cast<size_t>(n));
  *length = n;
  return 1;
}
