// The bind-site methods of opcode BSITE: code, name, result class, result
// element type, receiver-setting flag, parameters, manager call.
#include "kiv/op_cvbs_rows.h"

namespace {

// Ties each bind-site method code to one entry of the engine's object model. exec_methods finds
// the row, reads the arguments by the letters in params, calls the lambda and turns its answer
// into a value by the result class. An argument's index is its position in params, shared by the
// s, v and g arrays: "sccsb" fills S(0), V(1), V(2), S(3) and V(4). The class must fit what the
// manager returns: T rows yield a text pointer, while W rows fill RES and return only success or
// failure. CVBS_NONE rows keep the name for the message but are refused before any call.
const cvbs_row rows[] = {
    // Sets the receiver without reading it, yet an unset receiver is refused
    // (decoded as a value, not as a place to write).
    {32, "last", 'R', NO, 0, "c", CVBS_CALL(bsm_last, V(0))},
    {38, "type_cv", 'C', CV, 0, "", CVBS_CALL(bsm_type_cv, SELF)},
    {39, "tag", 'T', NO, 0, "", CVBS_CALL(bsm_tag, SELF)},
    {40, "descriptor", 'T', NO, 0, "", CVBS_CALL(bsm_descriptor, SELF)},
    {41, "is_bound", 'B', NO, 0, "c", CVBS_CALL(bsm_is_bound, SELF, V(0))},
    {42, "binding", 'C', CV, 0, "c", CVBS_CALL(bsm_binding, SELF, V(0))},
    {51, "create", 'R', NO, 1, "sccsb", CVBS_CALL(bsm_create, S(0), V(1), V(2), S(3), V(4))},
    {52, "delete", 'B', NO, 0, "", CVBS_CALL(bsm_delete, SELF)},
    {58, "set_tag", 'B', NO, 0, "s", CVBS_CALL(bsm_set_tag, SELF, S(0))},
    {59, "set_descriptor", 'B', NO, 0, "s", CVBS_CALL(bsm_set_descriptor, SELF, S(0))},
    {60, "bind", 'B', NO, 0, "cc", CVBS_CALL(bsm_bind, SELF, V(0), V(1))},
    {62, "set_next", 'B', NO, 0, "b", CVBS_CALL(bsm_set_next, SELF, V(0))},
    {63, "next", 'K', BS, 0, "", CVBS_CALL(bsm_next, SELF)},
    {74, "candidates", 'W', NO, 0, "", CVBS_CALL(bsm_candidates, POOL, SELF, RES)},
    {75, "labels", 'W', NO, 0, "", CVBS_CALL(bsm_labels, POOL, SELF, RES)},
    {76, "ui_info", 'W', NO, 0, "", CVBS_CALL(bsm_ui_info, POOL, SELF, RES)},
    {77, "set_ui_info", 'B', NO, 0, "g", CVBS_CALL(bsm_set_ui_info, SELF, G(0))},
    {91, "dflt_candidates", 'W', NO, 0, "", CVBS_CALL(bsm_dflt_candidates, POOL, SELF, RES)},
    CVBS_NONE(93, "dflt_labels"),
    {94, "dflt_bind", 'B', NO, 0, "cc", CVBS_CALL(bsm_dflt_bind, SELF, V(0), V(1))},
    CVBS_NONE(95, "dflt_set_descriptor"),
    {122, "owner", 'C', CV, 0, "", CVBS_CALL(bsm_owner, SELF)},
    {134, "previous", 'R', NO, 0, "", CVBS_CALL(bsm_previous, SELF)},
    {168, "rebind", 'B', NO, 0, "cc", CVBS_CALL(bsm_rebind, SELF, V(0), V(1))},
    {169, "dflt_rebind", 'B', NO, 0, "cc", CVBS_CALL(bsm_dflt_rebind, SELF, V(0), V(1))},
    {181, "get_bind_time", 'W', NO, 0, "c", CVBS_CALL(bsm_get_bind_time, SELF, V(0), RES)},
    {182, "set_bind_time", 'B', NO, 0, "ct", CVBS_CALL(bsm_set_bind_time, SELF, V(0), V(1))},
    {183, "get_sync_time", 'W', NO, 0, "c", CVBS_CALL(bsm_get_sync_time, SELF, V(0), RES)},
    {184, "set_sync_time", 'B', NO, 0, "ct", CVBS_CALL(bsm_set_sync_time, SELF, V(0), V(1))},
    {191, "set_wa_time", 'B', NO, 0, "ct", CVBS_CALL(bsm_set_wa_time, SELF, V(0), V(1))},
    {192, "get_wa_time", 'W', NO, 0, "c", CVBS_CALL(bsm_get_wa_time, SELF, V(0), RES)},
    {204, "rebind_async", 'I', NO, 0, "cc", CVBS_CALL(bsm_rebind_async, SELF, V(0), V(1))},
};

}  // namespace

// The length comes from the array itself, so an added row is counted with no other change. count
// must point to a writable size_t, as it is written unconditionally.
const cvbs_row* cvbs_bs_rows(size_t* count) {
  *count = sizeof rows / sizeof rows[0];
  // The table has static storage, so row pointers found in it stay valid and nobody frees them.
  return rows;
}
