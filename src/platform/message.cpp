// Message sink: printf-style front ends over one replaceable handler, and the
// default handler that writes each type with its prefix to its console stream.
#include "platform/message.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Env.h"
#include "win32/w32_drive.h"

namespace {

constexpr size_t kFirstBuffer = 1024;  // characters formatted without the heap
constexpr size_t kFilePiece = 1025;    // characters per piece of a sent file
constexpr int kMaxWideChars = 1 << 28; // beyond this a wide text is a failure

Msg_Handler g_handler = Msg_Default;
void* (*g_alloc)(size_t) = malloc;
int g_debug = -1;  // -1 until the first message reaches Msg_Default

// The sink never changes the caller's error code: messages are often printed
// between a failing call and the caller's look at platform_errno.
struct KeepErrno {
  int saved = errno;
  ~KeepErrno() { errno = saved; }
};

// Appends the UTF-8 form of a wide text (invalid code points become U+FFFD).
void append_utf8(std::string& out, const wchar_t* w) {
  for (; *w; ++w) {
    unsigned long c = static_cast<unsigned long>(*w);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

// Formats into buf of size characters.  Returns the length the whole text
// needs (which may be size or more: the text was cut and terminated), or -1
// when formatting failed for another reason than lack of room.
int format_into(char* buf, size_t size, const char* format, va_list ap) {
  return vsnprintf(buf, size, format, ap);
}

int format_into(wchar_t* buf, size_t size, const wchar_t* format, va_list ap) {
  errno = 0;
  int n = vswprintf(buf, size, format, ap);
  if (n >= 0) return n;
  buf[size - 1] = L'\0';  // a cut text is left unterminated
  // vswprintf does not say how much room it needs; it leaves errno alone
  // when room was all that was missing.
  if (errno != 0 || size >= static_cast<size_t>(kMaxWideChars)) return -1;
  return static_cast<int>(size);
}

template <class C>
void print_formatted(int type, const C* format, va_list ap) {
  C first[kFirstBuffer];
  C* buf = first;
  C* heap = nullptr;
  size_t size = kFirstBuffer;
  bool low_memory = false;
  for (;;) {
    va_list aq;
    va_copy(aq, ap);
    int n = format_into(buf, size, format, aq);
    va_end(aq);
    if (n < 0) {
      g_handler("Error forming error message\n", MSG_ERROR);
      buf[0] = C(0);
      break;
    }
    if (static_cast<size_t>(n) < size || low_memory) break;  // fits, or cut
    size_t want = size * 2;
    free(heap);
    heap = static_cast<C*>(g_alloc(want * sizeof(C)));
    while (heap == nullptr) {
      low_memory = true;
      want = static_cast<size_t>(static_cast<double>(want) * 0.9);
      if (want < kFirstBuffer) {
        g_handler("Not enough memory to create entire error message.\n", MSG_ERROR);
        g_handler("Format of error message:  ", MSG_ERROR);
        if constexpr (sizeof(C) == 1) {
          g_handler(format, MSG_ERROR);
        } else {
          std::string text;
          append_utf8(text, format);
          g_handler(text.c_str(), MSG_ERROR);
        }
        g_handler("\n\n", MSG_ERROR);
        return;
      }
      heap = static_cast<C*>(g_alloc(want * sizeof(C)));
    }
    buf = heap;
    size = want;
  }
  g_handler(buf, type);
  free(heap);
}

// Reads a file to its end and sends it in pieces: full pieces as the plain
// type of its stream, the last one (perhaps empty) with the given type, so a
// prefix is written once, after the body.
template <class C>
void print_file(int type, const char* path, int plain_out, int plain_err,
                bool (*next)(FILE*, C*)) {
  std::string host;
  FILE* f = nullptr;
  if (w32_host_path(path, host)) f = fopen(host.c_str(), "re");
  if (f == nullptr) {
    Msg_Print(MSG_ERROR, "Could not open file %s\n", path);
    return;
  }
  const int piece_type = type == plain_out ? plain_out : plain_err;
  C piece[kFilePiece + 1];
  size_t len = 0;
  C c;
  while (next(f, &c)) {
    piece[len++] = c;
    if (len == kFilePiece) {
      piece[len] = C(0);
      g_handler(piece, piece_type);
      len = 0;
    }
  }
  piece[len] = C(0);
  g_handler(piece, type);
  fclose(f);
}

bool next_byte(FILE* f, char* out) {
  int c = getc(f);
  if (c == EOF) return false;
  *out = static_cast<char>(c);
  return true;
}

// One character of a UTF-8 text; a byte that does not start a valid sequence
// stands for itself (its Latin-1 value), so no byte of the file is lost.
bool next_wide(FILE* f, wchar_t* out) {
  int c = getc(f);
  if (c == EOF) return false;
  int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
  if (c >= 0xF5) extra = 0;
  unsigned long v = extra == 3 ? (c & 0x07) : extra == 2 ? (c & 0x0F) : (c & 0x1F);
  int got = 0;
  unsigned char tail[3];
  while (got < extra) {
    int d = getc(f);
    if (d == EOF) break;
    if ((d & 0xC0) != 0x80) {
      ungetc(d, f);
      break;
    }
    tail[got++] = static_cast<unsigned char>(d);
    v = (v << 6) | (d & 0x3F);
  }
  if (extra == 0 || got < extra) {
    // Not a whole sequence: give the first byte alone and read the rest again.
    for (int i = got - 1; i >= 0; --i) ungetc(tail[i], f);
    *out = static_cast<wchar_t>(c);
    return true;
  }
  *out = static_cast<wchar_t>(v);
  return true;
}

}  // namespace

void Msg_Default(const void* text, int type) {
  KeepErrno keep;
  if (g_debug < 0) g_debug = Env_Get("ZEP_DEBUG") != nullptr;
  static const char* const prefixes[] = {"", "", "WARNING:  ", "ERROR:  ", "FATAL ERROR:  ", ""};
  if (type < MSG_DEBUG || type > MSG_WSTDERR) {
    fprintf(stderr, "Unknown message type = %d.\n", type);
    fputs(static_cast<const char*>(text), stderr);
  } else {
    const int kind = type % 6;
    FILE* stream = kind == MSG_OUT ? stdout : stderr;
    if (kind != MSG_DEBUG || g_debug) {
      fputs(prefixes[kind], stream);
      if (type < MSG_WDEBUG) {
        fputs(static_cast<const char*>(text), stream);
      } else {
        std::string bytes;
        append_utf8(bytes, static_cast<const wchar_t*>(text));
        fwrite(bytes.data(), 1, bytes.size(), stream);
      }
    }
  }
  fflush(stdout);
  fflush(stderr);
}

void Msg_Print(int type, const char* format, ...) {
  KeepErrno keep;
  va_list ap;
  va_start(ap, format);
  print_formatted(type, format, ap);
  va_end(ap);
}

void Msg_PrintW(int type, const wchar_t* format, ...) {
  KeepErrno keep;
  va_list ap;
  va_start(ap, format);
  print_formatted(type, format, ap);
  va_end(ap);
}

void Msg_PrintFile(int type, const char* path) {
  KeepErrno keep;
  print_file<char>(type, path, MSG_OUT, MSG_STDERR, next_byte);
}

void Msg_PrintFileW(int type, const char* path) {
  KeepErrno keep;
  print_file<wchar_t>(type, path, MSG_WOUT, MSG_WSTDERR, next_wide);
}

void Msg_SetHandler(Msg_Handler handler) { g_handler = handler; }

void Msg_SetAllocator(void* (*alloc)(size_t)) { g_alloc = alloc ? alloc : malloc; }
