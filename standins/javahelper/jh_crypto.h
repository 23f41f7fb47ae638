// The helper's cryptography over libcrypto: X25519 key pairs, a session key
// from two key pairs, sealing with AES-256-GCM, HMAC-SHA256, hex texts and
// files that only their owner may read.
#pragma once
#include <cstddef>
#include <string>

constexpr size_t JH_KEY_BYTES = 32;  // X25519 keys and the session key

// Random bytes from the system's generator; false when it fails.
bool jh_random(size_t n, std::string& out);
// A new key pair, raw bytes.
bool jh_make_keypair(std::string& pub, std::string& priv);
// The key both sides of an exchange derive: X25519 of the own private key and
// the peer's public key, through HKDF-SHA256 bound to both public keys.
bool jh_session_key(const std::string& own_pub, const std::string& own_priv,
                    const std::string& peer_pub, std::string& key);
// AES-256-GCM with a fresh 12-byte IV: IV, cipher text, 16-byte tag.
bool jh_seal(const std::string& key, const std::string& plain, std::string& sealed);
// The reverse; false when the text was altered or the key is wrong.
bool jh_open(const std::string& key, const std::string& sealed, std::string& plain);
std::string jh_hmac(const std::string& key, const std::string& message);
// Compares in time independent of where the texts differ.
bool jh_equal(const std::string& a, const std::string& b);

std::string jh_hex(const std::string& bytes);
bool jh_unhex(const std::string& hex, std::string& bytes);

// Reads a regular file (not through a link) that belongs to this user and
// that nobody else may read, write or run; why tells what was wrong.
bool jh_read_private_file(const std::string& path, std::string& content, std::string& why);
// Replaces the file with the content, readable and writable by its owner only.
bool jh_write_private_file(const std::string& path, const std::string& content);
