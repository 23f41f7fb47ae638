// The one registry of native handles handed to interpreted code.
#include "kiv/mod_handle.h"

#include <cstddef>
#include <vector>

namespace {

struct Slot {
  uint16_t generation = 0;  // of the current or last id of the slot
  modh_kind kind{};
  bool live = false;
  void* object = nullptr;
  modh_release release = nullptr;
  uint32_t owner = 0;
};

// Never destroyed: handles still live at exit keep their objects reachable.
std::vector<Slot>& slots() {
  static std::vector<Slot>* s = new std::vector<Slot>;
  return *s;
}

constexpr uint32_t GEN_MAX = 0x7fff;

uint32_t make_id(size_t slot, uint16_t gen) { return (uint32_t(gen) << 16) | uint32_t(slot + 1); }

Slot* find(modh_kind kind, uint32_t id) {
  uint32_t index = (id & 0xffff);
  uint32_t gen = id >> 16;
  std::vector<Slot>& s = slots();
  if (index == 0 || index > s.size() || gen == 0 || gen > GEN_MAX) return nullptr;
  Slot& slot = s[index - 1];
  if (!slot.live || slot.generation != gen || slot.kind != kind) return nullptr;
  return &slot;
}

}  // namespace

uint32_t modh_new(modh_kind kind, void* object, modh_release release, uint32_t owner) {
  std::vector<Slot>& s = slots();
  size_t i = 0;
  while (i < s.size() && s[i].live) i++;
  if (i == s.size()) {
    if (s.size() >= size_t(MODH_MAX)) return 0;
    s.emplace_back();
  }
  Slot& slot = s[i];
  slot.generation = uint16_t(slot.generation >= GEN_MAX ? 1 : slot.generation + 1);
  slot.kind = kind;
  slot.live = true;
  slot.object = object;
  slot.release = release;
  slot.owner = owner;
  return make_id(i, slot.generation);
}

void* modh_get(modh_kind kind, uint32_t id) {
  Slot* slot = find(kind, id);
  return slot ? slot->object : nullptr;
}

int modh_free(modh_kind kind, uint32_t id) {
  Slot* slot = find(kind, id);
  if (!slot) return 0;
  slot->live = false;  // first, so a dependant's release cannot reach it
  std::vector<Slot>& s = slots();
  for (size_t i = 0; i < s.size(); i++)
    if (s[i].live && s[i].owner == id) modh_free(s[i].kind, make_id(i, s[i].generation));
  // The vector may not grow during the releases above (they only free), so
  // slot stays valid.
  if (slot->release) slot->release(slot->object);
  slot->object = nullptr;
  slot->release = nullptr;
  slot->owner = 0;
  return 1;
}

int modh_count(modh_kind kind) {
  int n = 0;
  for (const Slot& s : slots()) n += s.live && s.kind == kind;
  return n;
}
