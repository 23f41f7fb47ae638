// The administrator account, the linked change-request product's account
// and the list of user domains, kept in router posts.  The account texts are
// scrambled; their password part is sealed (postcrypt), so that only the
// administrator account can read it back.
//
// Packed administrator info: three consecutive zero-terminated texts,
// domain, user and password.  The process keeps one packed copy, read on
// first use.  Failures set platform_errno: 2 a missing post (or one that
// cannot be opened), 22 a bad argument or a post that does not unscramble,
// 34 a buffer too small.
#pragma once
#include <cstddef>

#define PRODADM_ADMIN_POST "admin_user_info"
#define PRODADM_CHANGE_POST "change_user_info2"
#define PRODADM_DOMAINS_POST "user_domains_info"
#define PRODADM_DEFAULT_USER "zep_root"

constexpr int PRODADM_POST_MAX = 1024;        // characters of the admin post
constexpr int PRODADM_CHECK_BUFFER = 512;     // bytes prodadm_CheckAdminUser reads into
constexpr int PRODADM_CHANGE_NAME_MAX = 128;  // bytes of each change-account part

// 0 with the packed info in the buffer; the size needed when it is too
// small; -1 with 2 when the post is missing, with 22 when it does not
// unscramble.
int prodadm_GetAdminUserInfo(char* buffer, size_t size);
// The first, second or third text of the packed info (NULL: the process's
// copy), also stored in *out; NULL with 22 for a NULL out, or when the copy
// cannot be had.
const char* prodadm_InfoDomain(const char* info, const char** out);
const char* prodadm_InfoUser(const char* info, const char** out);
const char* prodadm_InfoPassword(const char* info, const char** out);
// Posts domain\user password (the user alone without a domain; a missing
// user is "zep_root"); 1 when the router accepted it.
int prodadm_SaveAdminUserInfo(const char* domain, const char* user, const char* password);
// OS_CheckUser of the administrator's domain and user; 0 after a message
// when the info cannot be read.
int prodadm_CheckAdminUser(void);
const char* prodadm_GetAdminUserName(void);
// domain\user (the user alone when the domain is empty): 0, the size needed
// when the buffer is too small, -1 when the info is missing.
int prodadm_GetQualifiedAdminUserName(char* buffer, size_t size);
void prodadm_FreeAdminUserInfo(void);

// Splits the change account's post at its first blank (a post without one
// is all user).  Both sizes become the sizes needed; 1 when both fit; 0
// with 2 when the post is missing or empty.
int prodadm_GetChangeUserInfo(char* user, size_t* user_size, char* password, size_t* password_size);
// The change-request user in a process-wide buffer; NULL when unavailable.
const char* prodadm_GetChangeUserName(void);
int prodadm_SaveChangeUserInfo(const char* user, const char* password);
int prodadm_ClearChangeUserInfo(void);
int prodadm_SaveUserDomains(const char* text);
// 0 with the list in the buffer (*size becomes its size), or -1 with 2.
int prodadm_GetUserDomains(char* buffer, size_t* size);
