// Users for logon tests under the PAM and NSS wrappers (pam_matrix): root,
// zadmin (uid 2001, password "adminpw") and, when asked, alice (uid 2002,
// "alicepw"), all accepted by the PAM service "zep_ess".
#pragma once
#include <string>

// Why the wrappers cannot run in this process, or "" when they can.
std::string wrapped_users_unavailable();
// Writes the wrappers' files under dir: nss/passwd, nss/group (extra_groups
// appended), pam/passdb and pam/zep_ess.
void wrapped_users_write(const std::string& dir, bool with_alice,
                         const std::string& extra_groups = "");
// Sets the environment under which the next program started sees them; the
// caller unsets LD_PRELOAD once that program runs.
void wrapped_users_setenv(const std::string& dir);
