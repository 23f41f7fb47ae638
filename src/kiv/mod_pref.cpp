// The pref and options builtin tables: the settings file (platform/pref_process.h)
// and its Options section with the terminal mode (platform/prod.h).
#include <cstddef>
#include <cstring>

#include "kiv/ccall_wrap.h"
#include "kiv/dstr.h"
#include "kiv/mod_platform.h"
#include "platform/pref_process.h"
#include "platform/prod.h"

namespace {

constexpr const char* OPTIONS = "Options";

const char* get_option(const char* key) { return pref_Get(OPTIONS, key); }

// The found flag goes back through the caller's text variable: "T" or "F"
// replaces its text, and its block's length follows.  The text of an unset
// variable is shared and empty, so only a non-empty text (which always
// lives in the variable's own block: the dispatcher gives a builtin no
// shared block) is written.
void set_flag(const char* text, bool found) {
  if (!text || !*text) return;
  dstr* block = reinterpret_cast<dstr*>(const_cast<char*>(text) - offsetof(dstr, text));
  block->text[0] = found ? 'T' : 'F';
  block->text[1] = '\0';
  block->used = 2;
}

const char* dflt_get_value(const char* key, const char* found) {
  if (pref_IsThere(OPTIONS, key)) {
    set_flag(found, true);
    return pref_Get(OPTIONS, key);
  }
  set_flag(found, false);
  return "";
}

int32_t dflt_set_value(const char* key, const char* value) {
  return pref_Set(OPTIONS, key, value, 1);
}

int32_t dflt_load(const char*) { return 0; }

}  // namespace

const ccall_entry mod_options_table[] = {
    CCALL_ROW("options:Get_option", get_option),
    CCALL_ROW("options:Opt_set_tty_mode", prod_SetModeTty),
    CCALL_ROW("options:Opt_in_tty_mode", prod_GetModeTty),
    CCALL_ROW("options:Dflt_get_value", dflt_get_value),
    CCALL_ROW("options:Dflt_set_value", dflt_set_value),
    CCALL_ROW("options:Dflt_save", pref_Write),
    CCALL_ROW("options:Dflt_load", dflt_load),
    CCALL_END,
};

const ccall_entry mod_pref_table[] = {
    CCALL_ROW("pref:pref_Ccall_Write", pref_Write),
    CCALL_ROW("pref:pref_Ccall_IsThere", pref_IsThere),
    CCALL_ROW("pref:pref_Ccall_GetType", pref_GetType),
    CCALL_ROW("pref:pref_Ccall_Get", pref_Get),
    CCALL_ROW("pref:pref_Ccall_GetOffset", pref_GetOffset),
    CCALL_ROW("pref:pref_Ccall_GetOffsetName", pref_GetOffsetName),
    CCALL_ROW("pref:pref_Ccall_GetOffsetValue", pref_GetOffsetValue),
    CCALL_ROW("pref:pref_Ccall_GetInteger", pref_GetInteger),
    CCALL_ROW("pref:pref_Ccall_GetBoolean", pref_GetBoolean),
    CCALL_ROW("pref:pref_Ccall_Set", pref_Set),
    CCALL_ROW("pref:pref_Ccall_SetInteger", pref_SetInteger),
    CCALL_ROW("pref:pref_Ccall_SetBoolean", pref_SetBoolean),
    CCALL_END,
};
