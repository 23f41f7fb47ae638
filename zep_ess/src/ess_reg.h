// The host service's registry values, read under the product key
// HKEY_LOCAL_MACHINE\SOFTWARE\Brannwick\CM Marlune\<release>.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t ESS_KEY_MAX = 259;         // characters of the product key
constexpr size_t ESS_HOME_VALUE_MAX = 260;  // bytes of ZEP_HOME
constexpr size_t ESS_COMMAND_MAX = 8000;    // bytes of a command-line value

// The product key, built on first use and kept; null when the release is
// unknown (event 0xc0000021 "GetVersion failed") or the key is longer than
// 259 characters (event 0xc0000021 "Exceeded MAX_PATH").
const char* ess_product_key();
// Forgets the kept key (for tests).
void ess_product_key_reset();

// A string value of at most max bytes, or a DWORD value; false when the
// value cannot be read (with a debug line) and counts as missing.
bool ess_reg_string(const char* name, size_t max, std::string& out);
bool ess_reg_dword(const char* name, uint32_t* out);
