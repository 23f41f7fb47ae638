// The FileSys and Net builtin tables: file-system protection
// (platform/FileSys.h, platform/winutil.h) and the remote shell's ports and
// encoded passwords (platform/Net.h).
#include "kiv/ccall_wrap.h"
#include "kiv/mod_platform.h"
#include "platform/FileSys.h"
#include "platform/Net.h"
#include "platform/winutil.h"

namespace {

// Ports are unsigned 16-bit numbers; a failed lookup is 0.
int32_t get_port(const char* service, const char* protocol) {
  return Net_GetPort(service, protocol) & 0xffff;
}

}  // namespace

const ccall_entry mod_filesys_table[] = {
    CCALL_ROW("FileSys:Fs_MakeDirSecure", FileSys_MakeDirSecure),
    CCALL_ROW("FileSys:Fs_MakeFileSecure", FileSys_MakeFileSecure),
    CCALL_ROW("FileSys:Fs_MakeUnsecure", FileSys_MakeUnsecure),
    CCALL_ROW("FileSys:Fs_IsDirSecure", FileSys_IsDirSecure),
    CCALL_ROW("FileSys:Fs_IsFileSecure", FileSys_IsFileSecure),
    CCALL_ROW("FileSys:Fs_mksecuredir", FileSys_MkSecureDir),
    CCALL_ROW("FileSys:Fs_IsNTFS", winutil_IsNTFS),
    CCALL_END,
};

const ccall_entry mod_net_table[] = {
    CCALL_ROW("Net:Net_Ccall_AddEncodedPassword", Net_AddEncodedPassword),
    CCALL_ROW("Net:Net_Ccall_GetEncodedPassword", Net_GetEncodedPassword),
    CCALL_ROW("Net:Net_Ccall_GetPort", get_port),
    CCALL_END,
};
