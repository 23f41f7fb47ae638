// The managers' event kinds, with the shape of each kind's object and
// argument, and the texts that the events carry, one encoder per kind.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

enum mgrs_event_kind_id {
  MGRS_EV_ATTR_CREATED = 0,
  MGRS_EV_ATTR_DELETED = 1,
  MGRS_EV_ATTR_RENAMED = 2,
  MGRS_EV_ATTR_SET = 3,
  MGRS_EV_PRED_ADDED = 4,
  MGRS_EV_CV_CREATED = 5,
  MGRS_EV_CV_DELETED = 6,
  MGRS_EV_PRED_REMOVED = 7,
  MGRS_EV_CV_DERIVED = 8,
  MGRS_EV_STATUS_SET = 9,
  MGRS_EV_CV_UI_INFO_SET = 10,
  MGRS_EV_BINDING_CHANGED = 11,
  MGRS_EV_BS_CREATED = 12,
  MGRS_EV_BS_DELETED = 13,
  MGRS_EV_DESCRIPTOR_SET = 14,
  MGRS_EV_TAG_SET = 15,
  MGRS_EV_NEXT_SET = 16,
  MGRS_EV_BS_UI_INFO_SET = 17,
  MGRS_EV_ATTR_MODTIME_SET = 30,
  MGRS_EV_REL_ADDED_SOURCE = 32,
  MGRS_EV_REL_REMOVED_SOURCE = 33,
  MGRS_EV_REL_ADDED_TARGET = 34,
  MGRS_EV_REL_REMOVED_TARGET = 35,
  MGRS_EV_SUCC_ADDED = 36,
  MGRS_EV_SUCC_REMOVED = 37,
};

// What an event carries as its argument.
enum class mgrs_arg_shape { none, text, compver, bindsite };

struct mgrs_event_kind {
  int kind;
  const char* meaning;
  int object_bt;  // 7 component version, 4 bind site
  mgrs_arg_shape arg;
};

// Every kind the managers raise, ended by a kind of -1.
extern const mgrs_event_kind mgrs_event_kinds[];
// The row of a kind, or null.
const mgrs_event_kind* mgrs_event_kind_of(int kind);
// The kinds whose text is an attribute name (0, 1, 3, 30): the ones the
// filter looks at.
int mgrs_is_attr_event(int kind);

// Kind 2: "old\nnew".
std::string mgrs_text_attr_renamed(std::string_view old_name, std::string_view new_name);
// Kind 6: "subsystem/cvtype/name/version".
std::string mgrs_text_cv_deleted(std::string_view subsystem, std::string_view cvtype, std::string_view name,
                                 std::string_view version);
// Kind 11: "bs:new:old:owner" (0 for none), then ":a:b:c" for each carried
// or dropped sub-binding.
struct mgrs_sub_binding {
  int32_t a, b, c;
};
std::string mgrs_text_binding(int32_t bs, int32_t new_child, int32_t old_child, int32_t owner,
                              const mgrs_sub_binding* subs = nullptr, size_t nsubs = 0);
// Kinds 32-35: "id:relation", the id of the object at the other end.
std::string mgrs_text_relation(int32_t other, std::string_view relation);
