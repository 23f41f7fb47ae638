// The typed message sink: every diagnostic of every program goes through
// Msg_Print and the current handler.  The default handler writes to the
// console streams; a program that shows messages elsewhere installs its own.
#pragma once
#include <cstddef>
#include <cwchar>

// Message types: 0-5 carry byte texts, 6-11 the same kinds in wide characters.
enum Msg_Type {
  MSG_DEBUG = 0,     // standard error, only with ZEP_DEBUG set
  MSG_OUT = 1,       // standard output
  MSG_WARNING = 2,   // standard error, "WARNING:  "
  MSG_ERROR = 3,     // standard error, "ERROR:  "
  MSG_FATAL = 4,     // standard error, "FATAL ERROR:  "
  MSG_STDERR = 5,    // standard error, no prefix
  MSG_WDEBUG = 6,
  MSG_WOUT = 7,
  MSG_WWARNING = 8,
  MSG_WERROR = 9,
  MSG_WFATAL = 10,
  MSG_WSTDERR = 11,
};

// A handler receives a finished text and its type: a const char* for types
// 0-5, a const wchar_t* for types 6-11.  The sink adds no line end.
typedef void (*Msg_Handler)(const void* text, int type);

// printf-style front ends; the text goes to the current handler.
void Msg_Print(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Msg_PrintW(int type, const wchar_t* format, ...);

// Send the contents of a text file (a Windows path text) to the handler.
void Msg_PrintFile(int type, const char* path);
void Msg_PrintFileW(int type, const char* path);

void Msg_SetHandler(Msg_Handler handler);
void Msg_Default(const void* text, int type);

// Test seam: the allocator the front ends use for texts longer than their
// first buffer (NULL restores malloc).
void Msg_SetAllocator(void* (*alloc)(size_t));
