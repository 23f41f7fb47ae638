// The help viewer does not exist on this platform, so opening the help file
// answers 0, the viewer's failure; the file it would open is still found.
#include "zep/cihelp.h"

#include "kiv/ccall_wrap.h"
#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/prod.h"

namespace {

int32_t Cihelp_winhelp(const char* key) {
  static const std::string file = cihelp_file_for(Env_GetOsSpecific());
  (void)key;  // an empty key asks for the contents finder
  return 0;
}

}  // namespace

std::string cihelp_file_for(int os_code) {
  const char* help = Path_AddName(prod_GetHome(), "help");
  const char* file = help ? Path_AddName(help, os_code == 101 ? "zep16.hlp" : "zep.hlp") : nullptr;
  return file ? file : "";
}

const ccall_entry mod_cihelp_table[] = {
    CCALL_ROW("cihelp:Cihelp_winhelp", Cihelp_winhelp),
    CCALL_END,
};
