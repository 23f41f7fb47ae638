// The project member listing and its path templates: a keyword table,
// the expansion of "%name", "%{name}" and "%%" in templates, and one call
// that lists every member of a project with its paths per requested
// attribute.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "kiv/engsvc.h"

constexpr int BSM_KEYWORD_NAME_MAX = 127;
constexpr int BSM_KEYWORD_VALUE_MAX = 154;
constexpr int BSM_ATTR_NAME_MAX = 32;
constexpr int BSM_LIST_DEPTH_MAX = 256;  // directory levels below the root

// The hash of a keyword name: its 4-byte little-endian words XORed, the
// words at even positions shifted left by one first, then the 0-3 bytes
// left over (padded with zeros).
uint32_t bsm_keyword_hash(const char* name);
// Sets or overwrites a keyword; 0 with 4301 when the name or the value is
// over its limit.
int bsm_set_keyword(const char* name, const char* value);
// The keyword's value (matched by hash and name), or null.
const char* bsm_find_keyword(const char* name);
// The template with its keywords filled in, in a buffer that the next
// expansion reuses; null with 4301 for a keyword name over its limit.
const char* bsm_expand_template(const char* tmpl);

// Every member of the project: rows of 8 texts (id, attribute name, member
// path, second path, subsystem, cvtype, name, version), 9 with the binding
// site's id when bs_variant is set, all in one null-terminated list valid
// until the next listing; null on failure.  names and the template lists
// (pairs {"cvtype:name", template}) are null-terminated.
char** bsm_get_project_member_info(cvid project, const char* base, const char* const* names,
                                   const char* const* second_templates, const char* const* member_templates,
                                   int bs_variant);
// The cache-file list of the last listing (always empty); null before the
// first listing.
char** bsm_cachefile_info();

// Test seam: forgets the keywords, the count-absent flag and the lists.
void bsm_list_reset();
