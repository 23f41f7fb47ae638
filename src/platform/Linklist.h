// Named doubly linked list of untyped elements with a built-in cursor.
// Elements are kept by pointer (the caller owns them) or as owned copies of a
// given size that the list allocates and frees.  Operations return 1 on
// success and 0 on failure with platform_errno set: 17 for a bad list (a NULL
// handle value or a header without the magic word), 2 when there is no node
// to work on, 12 when memory runs out, 22 for a bad argument.
#pragma once
#include <cstdarg>
#include <cstdint>

constexpr uint32_t LINKLIST_MAGIC = 12345;
constexpr int LINKLIST_NAME_MAX = 32;  // characters of a list's name kept

struct Linklist_Node {
  void* data;
  int32_t owns_copy;   // 1 when data is a copy the list allocated
  uint32_t copy_size;  // bytes of the copy; 0 for elements kept by pointer
  Linklist_Node* next;
  Linklist_Node* prev;
};

struct Linklist_t {
  uint32_t magic;
  char name[36];
  Linklist_Node* cursor;
  Linklist_Node* head;
  Linklist_Node* tail;
};

// compare(data, argument) gives 0 for a match.
typedef int (*Linklist_CompareFunc)(const void* data, const void* arg);
typedef int (*Linklist_ApplyFunc)(void* data);
typedef int (*Linklist_ApplyArgsFunc)(void* data, va_list args);
typedef void (*Linklist_NodePrinter)(int index, void* data, int owns_copy, int is_cursor);

int Linklist_Create(Linklist_t** handle, const char* name);
int Linklist_Destroy(Linklist_t** handle);

int Linklist_First(Linklist_t* list);
int Linklist_Last(Linklist_t* list);
int Linklist_Next(Linklist_t* list);
int Linklist_Prev(Linklist_t* list);
int Linklist_Goto(Linklist_t* list, int index);

int Linklist_Get(Linklist_t* list, void** data);
int Linklist_GetFirst(Linklist_t* list, void** data);
int Linklist_GetLast(Linklist_t* list, void** data);
int Linklist_GetNext(Linklist_t* list, void** data);
int Linklist_GetPrev(Linklist_t* list, void** data);
int Linklist_GetAt(Linklist_t* list, int index, void** data);
int Linklist_GetCopy(Linklist_t* list, void* buffer, uint32_t size);
int Linklist_Count(Linklist_t* list);  // -1 for a bad list

int Linklist_Add(Linklist_t* list, void* data);
int Linklist_AddCopy(Linklist_t* list, const void* source, uint32_t size);
int Linklist_Push(Linklist_t* list, void* data);
int Linklist_PushCopy(Linklist_t* list, const void* source, uint32_t size);
int Linklist_Insert(Linklist_t* list, void* data);
int Linklist_InsertCopy(Linklist_t* list, const void* source, uint32_t size);

int Linklist_Remove(Linklist_t* list);
int Linklist_RemoveAll(Linklist_t* list);
int Linklist_Pop(Linklist_t* list, void** data);  // refuses owned copies (22)
int Linklist_PopCopy(Linklist_t* list, void* buffer, uint32_t size);
// 1 and the size for an owned copy; 0 (platform_errno 0) and size 0 for an
// element kept by pointer; 0 with platform_errno 2 when there is no cursor.
int Linklist_IsCopy(Linklist_t* list, uint32_t* size);

int Linklist_FindNext(Linklist_t* list, Linklist_CompareFunc compare, const void* arg);
int Linklist_FindNextString(Linklist_t* list, const char* text);
int Linklist_FindNextPrefix(Linklist_t* list, const char* text, int length);
int Linklist_FindNextData(Linklist_t* list, const void* data);
int Linklist_Find(Linklist_t* list, Linklist_CompareFunc compare, const void* arg);
int Linklist_FindString(Linklist_t* list, const char* text);
int Linklist_FindPrefix(Linklist_t* list, const char* text, int length);
int Linklist_FindData(Linklist_t* list, const void* data);

int Linklist_CopyCurrent(Linklist_t* list, Linklist_t* other);
int Linklist_MoveCurrent(Linklist_t* list, Linklist_t* other);
int Linklist_CopyAll(Linklist_t* list, Linklist_t* other);
int Linklist_MoveAll(Linklist_t* list, Linklist_t* other);

// Number of calls that gave 0; -1 for an empty or bad list.
int Linklist_Apply(Linklist_t* list, Linklist_ApplyFunc function);
int Linklist_ApplyArgs(Linklist_t* list, Linklist_ApplyArgsFunc function, ...);

// Writes the list to standard output; a NULL printer means Linklist_DumpNode.
int Linklist_Dump(Linklist_t* list, Linklist_NodePrinter printer);
void Linklist_DumpNode(int index, void* data, int owns_copy, int is_cursor);
