// Named doubly linked list with a cursor.  Every operation checks the header's
// magic word before touching anything.
#include "platform/Linklist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_errno.h"

namespace {

// Gives 0 whatever the code, so a caller can set the error and leave in one return statement.
int fail(int code) {
  platform_errno = code;
  return 0;
}

// NULL and a header without the magic word both give EEXIST, so callers cannot tell the two apart
// by the error.
bool valid(const Linklist_t* list) {
  if (list != nullptr && list->magic == LINKLIST_MAGIC) return true;
  platform_errno = EEXIST;
  return false;
}

// The node comes back unlinked. copy_size stays 0 for a node that only refers to the caller's
// data, because the length of that data is not known here.
Linklist_Node* new_node(void* data, bool owns_copy, uint32_t size) {
  auto* node = static_cast<Linklist_Node*>(malloc(sizeof(Linklist_Node)));
  if (node == nullptr) {
    platform_errno = ENOMEM;
    return nullptr;
  }
  *node = Linklist_Node{data, owns_copy ? 1 : 0, owns_copy ? size : 0, nullptr, nullptr};
  return node;
}

// A node holding an owned copy of size bytes of source; NULL with the error
// set (nothing is left allocated).
Linklist_Node* new_copy_node(const void* source, uint32_t size) {
  // A NULL source is accepted with size 0, which makes an empty owned copy.
  if (source == nullptr && size > 0) {
    platform_errno = EINVAL;
    return nullptr;
  }
  // malloc(0) may return NULL, which would look like a failed allocation, so an empty copy still
  // gets one byte.
  void* copy = malloc(size > 0 ? size : 1);
  if (copy == nullptr) {
    platform_errno = ENOMEM;
    return nullptr;
  }
  if (size > 0) memcpy(copy, source, size);
  Linklist_Node* node = new_node(copy, true, size);
  // The node would have owned the block, so without a node it has to be released here.
  if (node == nullptr) free(copy);
  return node;
}

// Frees the data only when the node owns it; referenced data stays with the caller. The node must
// be unlinked first, since its neighbours are not touched here.
void free_node(Linklist_Node* node) {
  if (node->owns_copy) free(node->data);
  free(node);
}

void link_tail(Linklist_t* list, Linklist_Node* node) {
  node->prev = list->tail;
  node->next = nullptr;
  if (list->tail != nullptr) {
    list->tail->next = node;
  } else {
    list->head = node;
    list->cursor = node;  // the first node of an empty list becomes current
  }
  list->tail = node;
}

// Before the cursor; at the tail when there is no cursor in a non-empty
// list (the cursor then stays unset).
void link_before_cursor(Linklist_t* list, Linklist_Node* node) {
  // The cursor stays on its node, so repeated inserts land in call order: with the cursor on C,
  // inserting A and then B gives A, B, C.
  Linklist_Node* at = list->cursor;
  if (at == nullptr) {
    link_tail(list, node);
    return;
  }
  node->next = at;
  node->prev = at->prev;
  if (at->prev != nullptr) {
    at->prev->next = node;
  } else {
    list->head = node;
  }
  at->prev = node;
}

// Links a new node in with the given rule; a NULL node is a failed
// allocation whose error is already set.
int attach(Linklist_t* list, Linklist_Node* node, void (*link)(Linklist_t*, Linklist_Node*)) {
  // Callers test valid() before the && that leads here, so no node is allocated for a bad list.
  if (node == nullptr) return 0;
  link(list, node);
  return 1;
}

// Appends the element of a node to another list the way it is held.
int copy_element(const Linklist_Node* node, Linklist_t* other) {
  // An owned copy is duplicated, so each list frees its own block. For a reference only the
  // pointer is passed on, and both lists then point at the same data.
  if (node->owns_copy) return Linklist_AddCopy(other, node->data, node->copy_size);
  return Linklist_Add(other, node->data);
}

int text_compare(const void* data, const void* text) {
  // A node without data counts as different, because strcmp must not be given NULL.
  if (data == nullptr) return 1;
  return strcmp(static_cast<const char*>(data), static_cast<const char*>(text));
}

struct Prefix {
  const char* text;
  int length;
};

int prefix_compare(const void* data, const void* arg) {
  const auto* p = static_cast<const Prefix*>(arg);
  // strncmp over 0 characters reports equality, so without this test an empty prefix would match
  // every node that has data.
  if (data == nullptr || p->length <= 0) return 1;
  return strncmp(static_cast<const char*>(data), p->text, static_cast<size_t>(p->length));
}

// Compares addresses, not contents. An owned copy is therefore found by the address of its own
// block, not by that of the source it was made from.
int data_compare(const void* data, const void* arg) { return data == arg ? 0 : 1; }

// Apply needs a valid, non-empty list and a function.
bool can_apply(const Linklist_t* list, bool has_function) {
  if (!valid(list)) return false;
  if (!has_function || list->head == nullptr) {
    platform_errno = has_function ? ENOENT : EINVAL;
    return false;
  }
  return true;
}

}  // namespace

int Linklist_Create(Linklist_t** handle, const char* name) {
  if (handle == nullptr || name == nullptr) return fail(EINVAL);
  // The old value of the handle is read here, so it must be NULL or point to readable memory
  // before the call. A live list is refused rather than overwritten, which would leak it.
  if (*handle != nullptr && (*handle)->magic == LINKLIST_MAGIC) return fail(EEXIST);
  auto* list = static_cast<Linklist_t*>(calloc(1, sizeof(Linklist_t)));
  if (list == nullptr) return fail(ENOMEM);
  list->magic = LINKLIST_MAGIC;
  strncpy(list->name, name, LINKLIST_NAME_MAX);
  list->name[LINKLIST_NAME_MAX] = '\0';
  *handle = list;
  return 1;
}

int Linklist_Destroy(Linklist_t** handle) {
  if (handle == nullptr) return fail(EINVAL);
  Linklist_t* list = *handle;
  if (!valid(list)) return 0;
  // Must run while the magic word is still set, since the removal functions check it as well.
  Linklist_RemoveAll(list);
  list->magic = 0;
  free(list);
  *handle = nullptr;
  return 1;
}

// On an empty list this succeeds and leaves the cursor NULL; it is the following Get or Find that
// reports ENOENT.
int Linklist_First(Linklist_t* list) {
  if (!valid(list)) return 0;
  list->cursor = list->head;
  return 1;
}

int Linklist_Last(Linklist_t* list) {
  if (!valid(list)) return 0;
  list->cursor = list->tail;
  return 1;
}

int Linklist_Next(Linklist_t* list) {
  if (!valid(list)) return 0;
  // At the last node the cursor stays where it is, so a loop over Linklist_GetNext ends with the
  // cursor still on that node.
  if (list->cursor == nullptr || list->cursor->next == nullptr) return fail(ENOENT);
  list->cursor = list->cursor->next;
  return 1;
}

int Linklist_Prev(Linklist_t* list) {
  if (!valid(list)) return 0;
  if (list->cursor == nullptr || list->cursor->prev == nullptr) return fail(ENOENT);
  list->cursor = list->cursor->prev;
  return 1;
}

int Linklist_Goto(Linklist_t* list, int index) {
  if (!valid(list)) return 0;
  if (index < 0) return fail(EINVAL);
  Linklist_Node* node = list->head;
  // Index 0 is the head. In a list of three, index 2 takes two steps to the last node, while index
  // 3 runs off the end and fails with the cursor unchanged.
  for (int i = 0; node != nullptr && i < index; ++i) node = node->next;
  if (node == nullptr) return fail(ENOENT);
  list->cursor = node;
  return 1;
}

int Linklist_Get(Linklist_t* list, void** data) {
  if (!valid(list)) return 0;
  if (data == nullptr) return fail(EINVAL);
  if (list->cursor == nullptr) return fail(ENOENT);
  *data = list->cursor->data;
  return 1;
}

int Linklist_GetFirst(Linklist_t* list, void** data) {
  return Linklist_First(list) && Linklist_Get(list, data);
}

int Linklist_GetLast(Linklist_t* list, void** data) {
  return Linklist_Last(list) && Linklist_Get(list, data);
}

// The cursor moves before the data is fetched, so it stays advanced even when Get then refuses a
// NULL data pointer.
int Linklist_GetNext(Linklist_t* list, void** data) {
  return Linklist_Next(list) && Linklist_Get(list, data);
}

int Linklist_GetPrev(Linklist_t* list, void** data) {
  return Linklist_Prev(list) && Linklist_Get(list, data);
}

int Linklist_GetAt(Linklist_t* list, int index, void** data) {
  return Linklist_Goto(list, index) && Linklist_Get(list, data);
}

// An owned copy is never read past its end.
int Linklist_GetCopy(Linklist_t* list, void* buffer, uint32_t size) {
  if (!valid(list)) return 0;
  if (list->cursor == nullptr) return fail(ENOENT);
  const Linklist_Node* node = list->cursor;
  // A size of 0 succeeds before the buffer is looked at, so the buffer may be NULL then.
  if (size == 0) return 1;
  if (buffer == nullptr || node->data == nullptr) return fail(EINVAL);
  // A smaller size copies just the leading bytes. For a referenced node no length is stored, so
  // the caller must know that size bytes are readable there.
  if (node->owns_copy && size > node->copy_size) return fail(EINVAL);
  memcpy(buffer, node->data, size);
  return 1;
}

int Linklist_Count(Linklist_t* list) {
  // An invalid list gives -1, because 0 is the count of an empty one.
  if (!valid(list)) return -1;
  int count = 0;
  for (const Linklist_Node* n = list->head; n != nullptr; n = n->next) ++count;
  return count;
}

int Linklist_Add(Linklist_t* list, void* data) {
  return valid(list) && attach(list, new_node(data, false, 0), link_tail);
}

int Linklist_AddCopy(Linklist_t* list, const void* source, uint32_t size) {
  return valid(list) && attach(list, new_copy_node(source, size), link_tail);
}

// The tail is the top of the stack, the end from which Linklist_Pop and Linklist_PopCopy take.
int Linklist_Push(Linklist_t* list, void* data) { return Linklist_Add(list, data); }

int Linklist_PushCopy(Linklist_t* list, const void* source, uint32_t size) {
  return Linklist_AddCopy(list, source, size);
}

int Linklist_Insert(Linklist_t* list, void* data) {
  return valid(list) && attach(list, new_node(data, false, 0), link_before_cursor);
}

int Linklist_InsertCopy(Linklist_t* list, const void* source, uint32_t size) {
  return valid(list) && attach(list, new_copy_node(source, size), link_before_cursor);
}

int Linklist_Remove(Linklist_t* list) {
  if (!valid(list)) return 0;
  Linklist_Node* node = list->cursor;
  if (node == nullptr) return fail(ENOENT);
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    list->head = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    list->tail = node->prev;
  }
  // The cursor moves on to the following node. After the tail is removed it is NULL even if nodes
  // remain, and a later insert then goes to the tail.
  list->cursor = node->next;
  free_node(node);
  return 1;
}

int Linklist_RemoveAll(Linklist_t* list) {
  // Starting from the head matters: each removal moves the cursor to the next node, so the loop
  // reaches NULL only after the whole list is gone.
  if (!Linklist_First(list)) return 0;
  while (list->cursor != nullptr) Linklist_Remove(list);
  return 1;
}

// The copy of an owned node dies with the node, so handing out its address
// would leave the caller a dangling pointer: Linklist_PopCopy is for those.
int Linklist_Pop(Linklist_t* list, void** data) {
  if (!valid(list)) return 0;
  if (list->tail != nullptr && list->tail->owns_copy) return fail(EINVAL);
  return Linklist_GetLast(list, data) && Linklist_Remove(list);
}

int Linklist_PopCopy(Linklist_t* list, void* buffer, uint32_t size) {
  // The node is removed only after its bytes were copied, so a size that is too large leaves the
  // element in the list, with the cursor on the tail.
  return Linklist_Last(list) && Linklist_GetCopy(list, buffer, size) && Linklist_Remove(list);
}

int Linklist_IsCopy(Linklist_t* list, uint32_t* size) {
  if (size != nullptr) *size = 0;
  if (!valid(list)) return 0;
  if (list->cursor == nullptr) return fail(ENOENT);
  // Error 0 marks a plain "not a copy" answer, which also returns 0, apart from a bad list or a
  // missing cursor.
  if (!list->cursor->owns_copy) return fail(0);
  if (size != nullptr) *size = list->cursor->copy_size;
  return 1;
}

int Linklist_FindNext(Linklist_t* list, Linklist_CompareFunc compare, const void* arg) {
  if (!valid(list)) return 0;
  if (compare == nullptr) return fail(EINVAL);
  // The search includes the current node, so to find a further match the caller must first step on
  // with Linklist_Next. Without a match the cursor ends on the last node.
  for (Linklist_Node* n = list->cursor; n != nullptr; n = n->next) {
    list->cursor = n;
    if (compare(n->data, arg) == 0) return 1;
  }
  return fail(ENOENT);
}

int Linklist_FindNextString(Linklist_t* list, const char* text) {
  // The list is checked first, so a bad list reports EEXIST even when the text is NULL too.
  if (text == nullptr) return valid(list) ? fail(EINVAL) : 0;
  return Linklist_FindNext(list, text_compare, text);
}

int Linklist_FindNextPrefix(Linklist_t* list, const char* text, int length) {
  if (text == nullptr) return valid(list) ? fail(EINVAL) : 0;
  // May live on the stack, since the search is finished before this function returns.
  const Prefix prefix{text, length};
  return Linklist_FindNext(list, prefix_compare, &prefix);
}

int Linklist_FindNextData(Linklist_t* list, const void* data) {
  return Linklist_FindNext(list, data_compare, data);
}

int Linklist_Find(Linklist_t* list, Linklist_CompareFunc compare, const void* arg) {
  return Linklist_First(list) && Linklist_FindNext(list, compare, arg);
}

int Linklist_FindString(Linklist_t* list, const char* text) {
  return Linklist_First(list) && Linklist_FindNextString(list, text);
}

int Linklist_FindPrefix(Linklist_t* list, const char* text, int length) {
  return Linklist_First(list) && Linklist_FindNextPrefix(list, text, length);
}

int Linklist_FindData(Linklist_t* list, const void* data) {
  return Linklist_First(list) && Linklist_FindNextData(list, data);
}

int Linklist_CopyCurrent(Linklist_t* list, Linklist_t* other) {
  if (!valid(list) || !valid(other)) return 0;
  if (list->cursor == nullptr) return fail(ENOENT);
  return copy_element(list->cursor, other);
}

int Linklist_MoveCurrent(Linklist_t* list, Linklist_t* other) {
  // With the same list given twice, the element is appended at the tail and then removed from its
  // old place, so it moves to the end.
  return Linklist_CopyCurrent(list, other) && Linklist_Remove(list);
}

// Copies the nodes that were there when the call began, so a list may be
// copied onto itself.
int Linklist_CopyAll(Linklist_t* list, Linklist_t* other) {
  if (!valid(list) || !valid(other)) return 0;
  if (list->head == nullptr) return fail(ENOENT);
  // Fixed before anything is appended. Copying A, B onto itself gives A, B, A, B; a loop running
  // until NULL would keep meeting its own new nodes.
  const Linklist_Node* last = list->tail;
  for (const Linklist_Node* n = list->head;; n = n->next) {
    if (!copy_element(n, other)) return 0;
    if (n == last) break;
  }
  return 1;
}

// Moving a list onto itself would empty it.
int Linklist_MoveAll(Linklist_t* list, Linklist_t* other) {
  if (list == other && valid(list)) return fail(EINVAL);
  return Linklist_CopyAll(list, other) && Linklist_RemoveAll(list);
}

int Linklist_Apply(Linklist_t* list, Linklist_ApplyFunc function) {
  // An empty list also gives -1, so a result of 0 means that the function ran and returned nonzero
  // for every node.
  if (!can_apply(list, function != nullptr)) return -1;
  int zeros = 0;
  // The next link is read after the call, so the function must not remove the node it is being
  // called for.
  for (Linklist_Node* n = list->head; n != nullptr; n = n->next) {
    if (function(n->data) == 0) ++zeros;
  }
  return zeros;
}

int Linklist_ApplyArgs(Linklist_t* list, Linklist_ApplyArgsFunc function, ...) {
  if (!can_apply(list, function != nullptr)) return -1;
  va_list ap;
  va_start(ap, function);
  int zeros = 0;
  for (Linklist_Node* n = list->head; n != nullptr; n = n->next) {
    va_list aq;
    // The callee may use up its va_list, so each node gets a fresh copy that starts at the first
    // extra argument.
    va_copy(aq, ap);
    if (function(n->data, aq) == 0) ++zeros;
    va_end(aq);
  }
  va_end(ap);
  return zeros;
}

int Linklist_Dump(Linklist_t* list, Linklist_NodePrinter printer) {
  if (!valid(list)) {
    fputs("*** Dump failed, bad Linklist_t!\n", stdout);
    fflush(stdout);
    return 0;
  }
  if (printer == nullptr) printer = Linklist_DumpNode;
  printf("*** Dump for Linklist_t \"%s\"\n", list->name);
  int index = 0;
  for (Linklist_Node* n = list->head; n != nullptr; n = n->next, ++index) {
    printer(index, n->data, n->owns_copy, n == list->cursor);
  }
  printf("*** Dump for Linklist_t \"%s\" done\n", list->name);
  fflush(stdout);
  return 1;
}

void Linklist_DumpNode(int index, void* data, int owns_copy, int is_cursor) {
  printf("    Node: %03d (Data: %p Copy? %s)%s\n", index, data, owns_copy ? " TRUE" : "FALSE",
         is_cursor ? " *" : "");
}
