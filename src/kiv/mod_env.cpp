// The Env builtin table.  The wrappers check the argument count and kinds
// and pass the arguments straight to the platform operation; a null text
// result (an unset variable, the end of a walk) reaches interpreted code as
// an empty text.
#include "kiv/mod_env.h"

#include "kiv/ccall_wrap.h"
#include "platform/Env.h"

const ccall_entry mod_env_table[] = {
    CCALL_ROW("Env:Env_Ccall_Unset", Env_Unset),
    CCALL_ROW("Env:Env_Ccall_Set", Env_Set),
    CCALL_ROW("Env:Env_Ccall_SetTraditional", Env_SetTraditional),
    CCALL_ROW("Env:Env_Ccall_Get", Env_Get),
    CCALL_ROW("Env:Env_Ccall_GetFirst", Env_GetFirst),
    CCALL_ROW("Env:Env_Ccall_GetNext", Env_GetNext),
    CCALL_ROW("Env:Env_Ccall_PrependPath", Env_PrependPath),
    CCALL_ROW("Env:Env_Ccall_PostpendPath", Env_PostpendPath),
    CCALL_ROW("Env:Env_Ccall_GetPathFirst", Env_GetPathFirst),
    CCALL_ROW("Env:Env_Ccall_GetPathNext", Env_GetPathNext),
    CCALL_ROW("Env:Env_Ccall_GetOs", Env_GetOs),
    CCALL_ROW("Env:Env_Ccall_GetOsSpecific", Env_GetOsSpecific),
    CCALL_ROW("Env:Env_Ccall_GetOsVersionMajor", Env_GetOsVersionMajor),
    CCALL_ROW("Env:Env_Ccall_GetOsVersionMinor", Env_GetOsVersionMinor),
    CCALL_ROW("Env:Env_Ccall_Expand", Env_Expand),
    CCALL_END,
};
