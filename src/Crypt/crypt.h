// The text scrambler: a keyless, reversible letter code that keeps stored
// passwords from casual reading.  It protects nothing: anyone with this
// header can reverse it, so nothing new may rely on it for secrecy.
//
// Method 1 turns byte i into two capital letters, its low and then its high
// 4 bits, each written as CRYPT_BASE_LETTER + the 4-bit value + (i modulo
// CRYPT_PERIOD).  Every program of the system reads what the others wrote,
// so the base letter and the period never change.  Texts that must come
// back with their terminator (passwords in tables and router posts) are
// scrambled together with their terminating zero byte.
//
// Failures give 0 (or NULL) with platform_errno: 22 for a bad argument or
// a letter that is not part of the code, 12 when memory runs out, 34 when
// the caller's buffer cannot hold the result.
#pragma once

enum { CRYPT_METHOD_LETTERS = 1 };

constexpr char CRYPT_BASE_LETTER = 'A';
constexpr int CRYPT_PERIOD = 11;  // 'A' + 15 + 10 is 'Z'
constexpr int CRYPT_WORK_INITIAL = 256;

struct crypt_conf {
  int method;
  unsigned char* work;  // copy of the input being coded
  int size;             // bytes of work
};

// A scrambler object for the method (only CRYPT_METHOD_LETTERS exists).
crypt_conf* crypt_get_conf(int method);
int crypt_free_conf(crypt_conf* conf);

// Scrambles the *length bytes of text in place into 2 * *length letters
// (no terminator is written).  size is the bytes text can hold; when it is
// less than twice the length, *length becomes the size needed and the
// result is 0 with error 34.
int crypt_encrypt(crypt_conf* conf, char* text, int* length, int size);
// Reverses crypt_encrypt in place: *length letters (an even count) become
// *length / 2 bytes.
int crypt_decrypt(crypt_conf* conf, char* text, int* length, int size);

// The letter code itself, for callers that keep input and output apart:
// n bytes into 2n letters, and 2n letters back into n bytes (0 with error
// 22 for a letter outside the code).
void crypt_letters_encode(const unsigned char* in, int n, char* out);
int crypt_letters_decode(const char* in, int n, unsigned char* out);
