// Streams that are either a disk file or a named memory file.  A name that
// begins with MFIL_MEMFILE_PREFIX ("$_754_$") is a memory file: a growable
// byte buffer registered under its full name, which lives until it is
// unlinked, so object images can be written and read back without touching
// the disk.  Any other name is a disk file (a Windows path text).
//
// Memory files accept the modes "r", "r+", "rb", "w" and "w+".  Reading is
// allowed in "r", "rb", "r+" and "w+", writing in "w", "w+", "r+" and "rb".
//
// A stream belongs to one thread.  Using a closed stream, or one whose memory
// file was unlinked, is a programming error: a fatal assertion.
#pragma once
#include <cstdint>
#include <cstdio>

#include "util/mtx.h"

constexpr const char* MFIL_MEMFILE_PREFIX = "$_754_$";
constexpr int MFIL_PREFIX_LEN = 7;
constexpr uint32_t MFIL_INITIAL_CAPACITY = 1024;
constexpr uint32_t MFIL_HEADER_SIZE = 4;  // big-endian used length before the data
// Largest memory file: its length must fit the 32-bit header and a 32-bit count.
constexpr uint32_t MFIL_MAX_CAPACITY = 0x7fffffff - MFIL_HEADER_SIZE;

constexpr int MFIL_MEMORY = 0;
constexpr int MFIL_DISK = 1;
constexpr int MFIL_UNDEF = 2;  // closed

// One named memory file, in its own pool below the registry pool.
struct MFIL_INFO {
  mtxid pool;
  uint32_t capacity;      // data bytes allocated
  uint32_t used;          // bytes written so far: the file's size
  unsigned char* buffer;  // MFIL_HEADER_SIZE header bytes, then the data
  uint32_t signature;     // MFIL_SIGNATURE while the file exists
};

struct MFIL {
  mtxid pool;            // holds this handle
  int location;          // MFIL_DISK, MFIL_MEMORY or MFIL_UNDEF
  FILE* file;            // disk files
  char mode[4];          // memory files
  MFIL_INFO* file_info;  // memory files
  uint32_t position;     // memory files
};

// Opens a stream; null on failure.  A disk file that cannot be opened prints
// "open file failed %d\n" (and "retrying\n" before one more try after an
// interrupted call) on stderr.
MFIL* mfil_open(const char* name, const char* mode);
// Nonzero; 0 when the disk file cannot be closed.  The run-time stream is
// released either way, so a second mfil_close just frees the handle.
int mfil_close(MFIL* f);
// Number of whole items read; 0 for a size <= 0, a count <= 0 or a request
// whose byte count does not fit 32 bits.
int mfil_read(void* dst, int size, int count, MFIL* f);
// Item count written; a memory file writes all or nothing.
int mfil_write(const void* src, int size, int count, MFIL* f);
// origin 0 start, 1 current position, 2 end.  1 done, 0 refused.  A memory
// file grows as needed and reads zeros between its end and the new position.
int mfil_seek(MFIL* f, long offset, int origin);
long mfil_tell(MFIL* f);
// A memory file's buffer with the used length stored big-endian in its
// header; null for a disk file.
unsigned char* mfil_membuf(MFIL* f);

// 1 when the memory file of that name now holds exactly those bytes; 0
// otherwise (also for a name without the prefix).
int mfil_write_memfile(const char* name, const void* bytes, uint32_t length);
// Nonzero when the memory file existed and was removed with every stream
// still open on it.
int mfil_unlink(const char* name);
// Removes every memory file.
void mfil_unlink_all();
const char* mfil_memfile_prefix();
int mfil_is_memfile(const char* name);
