// Account and domain questions through the helper library zepnt.dll: each
// OS_ function is a forward to the library's function of the same name,
// looked up on first use.  Where the library or the function is missing the
// forward writes "Cannot locate function <name>()!!!\n" as an error message
// and gives 0.
#pragma once
#include <cwchar>

extern "C" {

// The library's verdict on an account: 1 when it exists.
int OS_CheckUser(const char* domain, const char* user);
// 1 when this computer is a primary or backup domain controller, 0 when not,
// negative when it cannot be told.
int OS_IsPrimaryDomainController(void);
int OS_IsBackupDomainController(void);
// 1 when the process runs under the system account.
int OS_IsSystemAccount(void);
// Nonzero when the name of a domain controller (the primary one) of the
// domain was written into out (capacity in wide characters).
int OS_GetDCName(const wchar_t* domain, wchar_t* out, int capacity);
int OS_GetPrimaryDCName(const wchar_t* domain, wchar_t* out, int capacity);
// Nonzero when this computer's domain was written into out.
int OS_GetComputerDomain(char* out, int capacity);

}  // extern "C"
