// Passwords kept in router posts: sealed with AES-256-GCM under the key in
// the installation's etc\zeppost.key, a file of the administrator account
// that nobody else may read.  The writer makes the key when it is first
// needed; a reader that cannot read it cannot open what was sealed (the
// superuser reads it whoever owns it).
#pragma once
#include <string>

#define POSTCRYPT_KEY_FILE "zeppost.key"

// The sealed password as hex text; false when the key cannot be had.
bool Postcrypt_Seal(const std::string& password, std::string& sealed);
// The password back; false when the key cannot be read or the text was not
// sealed under it.
bool Postcrypt_Open(const std::string& sealed, std::string& password);
