// The typed message sink: every diagnostic of every program goes through
// Msg_Print and the current handler.
#pragma once
#include <cwchar>

// Message types: 0-5 carry byte texts, 6-11 the same kinds in wide characters.
enum Msg_Type {
  MSG_DEBUG = 0,
  MSG_OUT = 1,
  MSG_WARNING = 2,
  MSG_ERROR = 3,
  MSG_FATAL = 4,
  MSG_STDERR = 5,
  MSG_WDEBUG = 6,
  MSG_WOUT = 7,
  MSG_WWARNING = 8,
  MSG_WERROR = 9,
  MSG_WFATAL = 10,
  MSG_WSTDERR = 11,
};

// A handler receives a finished text (byte or wide, by type) and its type.
typedef void (*Msg_Handler)(const void* text, int type);

void Msg_Print(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Msg_PrintW(int type, const wchar_t* format, ...);
void Msg_PrintFile(int type, const char* path);
void Msg_PrintFileW(int type, const char* path);
void Msg_SetHandler(Msg_Handler handler);
void Msg_Default(const void* text, int type);
