/*
 * Describes the events that managers raise and builds the composite texts some of them carry. A
 * constant table pairs a kind with its object's base type and the shape of its argument, and the
 * lookup scans that table. The attribute test does not consult the table: its own list of kinds
 * decides which events mgrs_event_wanted holds against the filter text. The encoders keep no state
 * and only join their inputs with separators.
 */
#include "mgrs/mgrs_events.h"

#include "kiv/dval.h"

namespace {
constexpr int CV = BT_CV, BS = BT_BSITE;
using A = mgrs_arg_shape;
}  // namespace

const mgrs_event_kind mgrs_event_kinds[] = {
    {MGRS_EV_ATTR_CREATED, "attribute created", CV, A::text},
    {MGRS_EV_ATTR_DELETED, "attribute deleted", CV, A::text},
    {MGRS_EV_ATTR_RENAMED, "attribute name changed", CV, A::text},
    {MGRS_EV_ATTR_SET, "attribute value set", CV, A::text},
    {MGRS_EV_PRED_ADDED, "predecessor added", CV, A::compver},
    {MGRS_EV_CV_CREATED, "component version created", CV, A::none},
    {MGRS_EV_CV_DELETED, "component version deleted", CV, A::text},
    {MGRS_EV_PRED_REMOVED, "predecessor removed", CV, A::compver},
    {MGRS_EV_CV_DERIVED, "component version derived", CV, A::compver},
    {MGRS_EV_STATUS_SET, "status set", CV, A::none},
    {MGRS_EV_CV_UI_INFO_SET, "ui_info of a component version set", CV, A::none},
    {MGRS_EV_BINDING_CHANGED, "bound, unbound or rebound", CV, A::text},
    {MGRS_EV_BS_CREATED, "bind site created", CV, A::bindsite},
    {MGRS_EV_BS_DELETED, "bind site deleted", CV, A::bindsite},
    {MGRS_EV_DESCRIPTOR_SET, "descriptor set", BS, A::none},
    {MGRS_EV_TAG_SET, "tag set", BS, A::none},
    {MGRS_EV_NEXT_SET, "next bind site set", BS, A::none},
    {MGRS_EV_BS_UI_INFO_SET, "ui_info of a bind site set", BS, A::none},
    {MGRS_EV_ATTR_MODTIME_SET, "attribute modify time set", CV, A::text},
    {MGRS_EV_REL_ADDED_SOURCE, "named relation added (source)", CV, A::text},
    {MGRS_EV_REL_REMOVED_SOURCE, "named relation removed (source)", CV, A::text},
    {MGRS_EV_REL_ADDED_TARGET, "named relation added (target)", CV, A::text},
    {MGRS_EV_REL_REMOVED_TARGET, "named relation removed (target)", CV, A::text},
    {MGRS_EV_SUCC_ADDED, "successor added", CV, A::compver},
    {MGRS_EV_SUCC_REMOVED, "successor removed", CV, A::compver},
    {-1, nullptr, 0, A::none},
};

const mgrs_event_kind* mgrs_event_kind_of(int kind) {
  // The numbers have gaps (18 to 29, and 31), so a kind is not an index into the table. The scan
  // stops at the first negative kind, so a row placed after the end row would never be found.
  for (const mgrs_event_kind* k = mgrs_event_kinds; k->kind >= 0; k++)
    if (k->kind == kind) return k;
  return nullptr;
}

int mgrs_is_attr_event(int kind) {
  // A rename is left out although it carries text: that text holds two names, not one to look up
  // in the filter.
  return kind == MGRS_EV_ATTR_CREATED || kind == MGRS_EV_ATTR_DELETED || kind == MGRS_EV_ATTR_SET ||
         kind == MGRS_EV_ATTR_MODTIME_SET;
}

std::string mgrs_text_attr_renamed(std::string_view old_name, std::string_view new_name) {
  std::string t(old_name);
  t += '\n';
  t += new_name;
  return t;
}

std::string mgrs_text_cv_deleted(std::string_view subsystem, std::string_view cvtype, std::string_view name,
                                 std::string_view version) {
  std::string t(subsystem);
  // An empty part keeps its slash, so the text still has three separators: "sub//name/1" for an
  // empty cvtype.
  for (std::string_view part : {cvtype, name, version}) {
    t += '/';
    t += part;
  }
  return t;
}

std::string mgrs_text_binding(int32_t bs, int32_t new_child, int32_t old_child, int32_t owner,
                              const mgrs_sub_binding* subs, size_t nsubs) {
  std::string t = std::to_string(bs);
  for (int32_t id : {new_child, old_child, owner}) t += ":" + std::to_string(id);
  // Bind site 12, new child 40, no old child, owner 7 and one sub-binding 1, 2, 3 give
  // "12:40:0:7:1:2:3". A null subs is fine only while nsubs is 0.
  for (size_t i = 0; i < nsubs; i++)
    for (int32_t id : {subs[i].a, subs[i].b, subs[i].c}) t += ":" + std::to_string(id);
  return t;
}

std::string mgrs_text_relation(int32_t other, std::string_view relation) {
  // The id comes first, so the first colon always ends it.
  std::string t = std::to_string(other);
  t += ':';
  t += relation;
  return t;
}
