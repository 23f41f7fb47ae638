// Forwards of the account and domain functions to zepnt.dll.
#include "platform/OS.h"

#include "platform/LoadDll.h"

// Hands each call on unchanged to LoadDll_Forward, with the function's own address as a template
// argument and its name as text. Nothing is checked or converted on the way, so the address, the
// name and the declaration in OS.h have to agree and be changed together.
int OS_CheckUser(const char* domain, const char* user) {
  return LoadDll_Forward<&OS_CheckUser>("OS_CheckUser", domain, user);
}

int OS_IsPrimaryDomainController(void) {
  return LoadDll_Forward<&OS_IsPrimaryDomainController>("OS_IsPrimaryDomainController");
}

int OS_IsBackupDomainController(void) {
  return LoadDll_Forward<&OS_IsBackupDomainController>("OS_IsBackupDomainController");
}

int OS_IsSystemAccount(void) {
  return LoadDll_Forward<&OS_IsSystemAccount>("OS_IsSystemAccount");
}

int OS_GetDCName(const wchar_t* domain, wchar_t* out, int capacity) {
  return LoadDll_Forward<&OS_GetDCName>("OS_GetDCName", domain, out, capacity);
}

int OS_GetPrimaryDCName(const wchar_t* domain, wchar_t* out, int capacity) {
  return LoadDll_Forward<&OS_GetPrimaryDCName>("OS_GetPrimaryDCName", domain, out, capacity);
}

int OS_GetComputerDomain(char* out, int capacity) {
  return LoadDll_Forward<&OS_GetComputerDomain>("OS_GetComputerDomain", out, capacity);
}
