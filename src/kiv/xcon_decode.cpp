// Operand decoding: addressing modes, pointer following, composite fields
// and array and table elements.
#include <string>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv.obj/link.h"
#include "kiv/dary.h"
#include "kiv/tabl.h"
#include "kiv/exec_operand.h"
#include "kiv/xcon.h"
#include "kiv/xcon_int.h"

namespace {

// One cell is shared by all immediate operands, so a decoded immediate holds only until the next
// one is decoded.
dval g_immediate;

// The stack cell at ptr; null after a message for a pointer outside the
// stack (broken object code).
dval* stack_cell(const XSTK* s, int64_t ptr) {
  // Stack pointers start at XSTKPTR_BASE, which names cell 0. The 64-bit parameter lets callers
  // add offsets without wrapping before the range check.
  int64_t index = ptr - XSTKPTR_BASE;
  if (!(index >= 0 && index < xstk_size(s))) {
    exec_fail_text("Kivran stack operand outside the stack");
    return nullptr;
  }
  return xstk_cells(s) + index;
}

int stale_pointer() {
  EMI_PUSH(1, EXEC_MSG_STALE_PTR);
  return 0;
}

// A stack operand holding a pointer: its target.
int follow(opdesc* od, const xcon* x) {
  const dval* p = od->cell;
  switch (p->type & (ABSP | RELP | SINX)) {
    case RELP: {
      // The distance counts from the pointer's own stack position, so a pointer at 10 holding -3
      // leads to 7. od->stackptr supplies that position because od->cell may have come from
      // exec_tmp.
      int64_t ptr = int64_t(od->stackptr) + xc_ival(p);
      od->cell = stack_cell(x->stack, ptr);
      od->stackptr = int32_t(ptr);
      return od->cell != nullptr;
    }
    case SINX:
      // Only the reference is recorded here; finish sees OL_SEGMENT next and has segment_cell
      // fetch the cell.
      od->loc = OL_SEGMENT;
      od->module = p->uval;
      od->segref = xc_ival(p);
      od->stackptr = -1;
      return 1;
    case ABSP:
      if (!p->w.ptr) return stale_pointer();
      od->loc = OL_ABSOLUTE;
      od->cell = static_cast<dval*>(p->w.ptr);
      od->stackptr = -1;
      return 1;
    default:
      return exec_fail_text("Kivran pointer of an unknown kind");
  }
}

// A segment operand: through its link entry when it names one, then the
// cell in the module's DVAL segment.
int segment_cell(opdesc* od, xcon* x) {
  // The upper 16 bits of a segment reference select the segment. A link entry not yet linked is
  // linked on first use, and od then carries the target's module and reference, which field needs
  // for its own offsets.
  if ((od->segref >> 16) == OSID_LINK) {
    auto* link = static_cast<LINK*>(xc_entry(x->objset, od->module, od->segref, OSID_LINK));
    if (!link) return 0;
    if (!link_is_linked(link) && !exec_link_data(x->objset, od->module, link)) return 0;
    od->module = link->module;
    od->segref = link->entry;
  }
  od->cell = static_cast<dval*>(xc_entry(x->objset, od->module, od->segref, OSID_DVAL));
  return od->cell != nullptr;
}

int bad_field(int adm) {
  std::string text = "Kivran composite has no field " + std::to_string(adm);
  return exec_fail_text(text.c_str());
}

// The body's count cell must hold more cells than the field offset.
bool field_in_body(const dval* body, int adm) {
  // Cell 0 of a body is its count, which includes itself: a count of 3 allows fields 1 and 2,
  // while 0 and 3 are refused.
  return adm >= 1 && xc_bt(body) == BT_INTEGER && !(body->type & DVAL_GENERIC) &&
         adm < xc_ival(body);
}

// +OFF: the field adm cells into the composite's body.
int field(opdesc* od, xcon* x, int adm) {
  dval* comp = od->cell;
  if (xc_bt(comp) != BT_COMP) return bad_field(adm);
  uint32_t how = comp->type & (ABSP | RELP);
  if (how == ABSP) {
    auto* body = static_cast<dval*>(comp->w.ptr);
    // An absolute composite with no body is reported as uninitialized, not as a missing field.
    if (!body) {
      EMI_PUSH(2, EXEC_MSG_UNINIT);
      return 0;
    }
    if (!field_in_body(body, adm)) return bad_field(adm);
    od->cell = body + adm;
    od->loc = OL_ABSOLUTE;
    od->module = od->segref = od->stackptr = -1;
    return 1;
  }
  if (how != RELP) return bad_field(adm);
  int32_t dist = xc_ival(comp);
  switch (od->loc) {
    case OL_STACK: {
      // The body is checked before od moves. With the composite at 20, a distance of -6 and field
      // 2, the body starts at 14 and the field is at 16.
      const dval* body = stack_cell(x->stack, int64_t(od->stackptr) + dist);
      if (!body) return 0;
      if (!field_in_body(body, adm)) return bad_field(adm);
      od->stackptr += dist + adm;
      od->cell = stack_cell(x->stack, od->stackptr);
      return od->cell != nullptr;
    }
    case OL_SEGMENT: {
      auto* body = static_cast<dval*>(xc_entry(x->objset, od->module, oseg_inxadd(od->segref, dist), OSID_DVAL));
      if (!body) return 0;
      if (!field_in_body(body, adm)) return bad_field(adm);
      // The reference moves along with the cell, so od still names the field by module and
      // segment.
      od->segref = oseg_inxadd(od->segref, dist + adm);
      od->cell = static_cast<dval*>(xc_entry(x->objset, od->module, od->segref, OSID_DVAL));
      return od->cell != nullptr;
    }
    default: {
      // A composite stored in place (an array slot, a body).
      dval* body = comp + dist;
      if (!field_in_body(body, adm)) return bad_field(adm);
      od->cell = body + adm;
      od->loc = OL_ABSOLUTE;
      return 1;
    }
  }
}

int wrong_index(const char* what) {
  std::string text = std::string("Kivran ") + what;
  return exec_fail_text(text.c_str());
}

// +INX: the element of an array or table named by the value on top.
int element(opdesc* od, xcon* x, int keep_index, int create) {
  dval* container = od->cell;
  XSTK* s = x->stack;
  if (xstk_size(s) == 0) return wrong_index("element without an index on the stack");
  dval* elem;
  if (xc_bt(container) == BT_ARRAY && !(container->type & DVAL_GENERIC)) {
    // The index may itself be a pointer, so it is followed one step before its type and INIT flag
    // are tested.
    const dval* inx = exec_deref(x, xstk_top(s));
    if (!inx) return 0;
    if (xc_bt(inx) != BT_INTEGER) return wrong_index("array index is not an integer");
    if (!(inx->type & INIT)) {
      EMI_PUSH(2, EXEC_MSG_UNINIT);
      return 0;
    }
    elem = dary_elem(container, xc_ival(inx), create);
  } else if (xc_bt(container) == BT_TABLE && !(container->type & DVAL_GENERIC)) {
    opdesc key;
    // The key is decoded without popping, because it must stay on the stack until the lookup has
    // used it.
    if (!exec_decode_tos(&key, x, -1, 0, 0)) return 0;
    const dval *key_type, *value_type;
    tabl_templates(container, &key_type, &value_type);
    // A table with a generic key template takes keys of any type; otherwise the base types must
    // match.
    if (!(key_type->type & DVAL_GENERIC) && dval_get_gnrcbt(key.cell) != xc_bt(key_type))
      return wrong_index("table key of another type than the table's keys");
    elem = tabl_lookup(container, key.cell, create);
  } else {
    return wrong_index("indexed value is not an array or a table");
  }
  if (!elem) return 0;
  // The index is popped only once the element is found, so a failure leaves it on the stack.
  // AMM_NP keeps it there on success too.
  if (!keep_index) xstk_pop(s, 1);
  od->cell = elem;
  od->loc = OL_ABSOLUTE;
  od->module = od->segref = od->stackptr = -1;
  return 1;
}

// The order matters: following a pointer may yield a segment reference, which must become a cell
// before +OFF, and +OFF runs before +INX so that one instruction can index an array held in a
// field.
int finish(opdesc* od, xcon* x, int mods, int adm, int create) {
  if (od->loc == OL_STACK && xc_is_pointer(od->cell) && !follow(od, x)) return 0;
  if (od->loc == OL_SEGMENT && !segment_cell(od, x)) return 0;
  if ((mods & AMM_OFF) && !field(od, x, adm)) return 0;
  if ((mods & AMM_INX) && !element(od, x, mods & AMM_NP, create)) return 0;
  // With create set the INIT test is skipped, so a cell without a value yet can be returned.
  if (!create && !(od->cell->type & INIT)) {
    EMI_PUSH(2, EXEC_MSG_UNINIT);
    return 0;
  }
  return 1;
}

}  // namespace

int exec_decode_any(opdesc* od, xcon* x, const INST* inst, int pop, int create) {
  // The low 16 bits hold mode, modifiers and adm: 0x3105 gives mode 3, modifiers 1 and adm 5.
  uint32_t w = inst->word;
  int mode = int(w >> 12) & 7, mods = int(w >> 8) & 0xF, adm = int(w & 0xFF);
  int32_t operand = inst->operand;
  od->module = od->segref = od->stackptr = -1;
  XSTK* s = x->stack;
  switch (mode) {
    case AMT_FRAME: {
      // Without a frame, offsets count from the top cell: with five cells the base is XSTKPTR_BASE
      // + 4, and operand 0 names the top.
      int64_t base = x->frame == -1 ? int64_t(xstk_size(s)) + XSTKPTR_BASE - 1 : x->frame;
      int64_t ptr = base + operand;
      od->cell = stack_cell(s, ptr);
      if (!od->cell) return 0;
      od->stackptr = int32_t(ptr);
      od->loc = OL_STACK;
      break;
    }
    case AMT_IMMEDIATE:
      // An immediate holds a scalar; it has no storage to name.
      if (adm > BT_LAST || (adm != BT_GENERIC && dval_bt_has_storage(adm)) || adm == BT_POINTER)
        return exec_fail_text("Kivran immediate operand of a type with storage");
      // A float's operand is a bit pattern and is widened without sign extension; other scalars
      // keep their sign.
      if (adm == BT_GENERIC)
        xc_set(&g_immediate, DVAL_VOID_GENERIC | INIT, MTXID_BAD, operand);
      else
        xc_set(&g_immediate, (uint32_t(adm) << 24) | INIT, MTXID_BAD,
               adm == BT_FLOAT ? intptr_t(uint32_t(operand)) : intptr_t(operand));
      od->loc = OL_IMMEDIATE;
      od->cell = &g_immediate;
      // Immediates return without going through finish, so modifiers have no effect on them.
      return 1;
    case AMT_STACK: {
      int32_t depth = operand < 0 ? 0 : operand;
      int32_t size = xstk_size(s);
      if (depth >= size) return exec_fail_text("Kivran stack operand outside the stack");
      int32_t index = size - 1 - depth;
      // With five cells, depth 1 is index 3. The cell passes through exec_tmp before any pop.
      // Popping here, ahead of finish, lets +INX find its index on top once the container is gone.
      od->cell = exec_tmp(xstk_cells(s) + index);
      od->stackptr = index + XSTKPTR_BASE;
      od->loc = OL_STACK;
      if (pop && depth == 0) xstk_pop(s, 1);
      break;
    }
    case AMT_RELATIVE:
    case AMT_UNKNOWN:
      // Jumps and calls read their own operands; a value is needed here.
      od->loc = 0;
      od->cell = nullptr;
      return exec_fail_text("Kivran instruction has no value operand");
    case AMT_SEGMENT:
      od->loc = OL_SEGMENT;
      // The reference is taken in the running module; finish resolves it, through a link entry if
      // need be.
      od->module = x->module;
      od->segref = operand;
      break;
    default:
      return exec_fail_text("Kivran operand of an unknown mode");
  }
  return finish(od, x, mods, adm, create);
}

int exec_decode_tos_any(opdesc* od, xcon* x, int32_t stackptr, int pop, int create) {
  exec_check(x);
  XSTK* s = x->stack;
  int32_t top = xstk_top_ptr(s);
  // XSTKPTR_BAD asks for the top cell. For any other position, pop takes effect only if that
  // position is the top.
  int32_t ptr = stackptr == XSTKPTR_BAD ? top : stackptr;
  dval* cell = stack_cell(s, ptr);
  if (!cell) return 0;
  od->cell = exec_tmp(cell);
  od->stackptr = ptr;
  od->loc = OL_STACK;
  od->module = od->segref = -1;
  if (pop && ptr == top) xstk_pop(s, 1);
  return finish(od, x, 0, 0, create);
}

// Follows at most one pointer and returns other cells unchanged. Null means a message was already
// given for a bad target; the INIT flag is not tested here.
dval* exec_deref(xcon* x, dval* cell) {
  KIV_NIL(cell);
  if (!xc_is_pointer(cell)) return cell;
  switch (cell->type & (ABSP | RELP | SINX)) {
    case RELP: {
      exec_check(x);
      // The position is worked out from the cell's address, so a relative pointer must be passed
      // as the stack cell itself, not as a copy.
      int32_t ptr = xstk_ptr_of(x->stack, cell);
      return stack_cell(x->stack, int64_t(ptr) + xc_ival(cell));
    }
    case SINX:
      exec_check(x);
      // Unlike segment_cell, this asks for a DVAL entry directly and does not go through link
      // entries.
      return static_cast<dval*>(xc_entry(x->objset, cell->uval, xc_ival(cell), OSID_DVAL));
    case ABSP:
      if (!cell->w.ptr) {
        stale_pointer();
        return nullptr;
      }
      return static_cast<dval*>(cell->w.ptr);
    default:
      return cell;
  }
}
