// zep_zip -<level> and zep_unzip (the same program named zep_unzip):
// compress standard input to standard output as one zlib stream at level 1
// to 9, and restore it.  Exit 0 on success, 1 on any failure, including a
// stream that is cut or corrupt.
#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kChunk = 1 << 16;

int zip(int level) {
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) return 1;
  static unsigned char in[kChunk], out[kChunk];
  int flush = Z_NO_FLUSH;
  do {
    size_t n = fread(in, 1, kChunk, stdin);
    if (ferror(stdin)) break;
    // The end shows only when a read comes up short. An input of exactly 131,072 bytes fills two
    // reads and needs a third, which gets 0 bytes and still passes Z_FINISH.
    flush = feof(stdin) ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in;
    z.avail_in = static_cast<uInt>(n);
    // A full output buffer may mean that more is waiting, so deflate is called again until it
    // leaves room.
    do {
      z.next_out = out;
      z.avail_out = kChunk;
      deflate(&z, flush);
      size_t have = kChunk - z.avail_out;
      if (fwrite(out, 1, have, stdout) != have) {
        deflateEnd(&z);
        return 1;
      }
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  // After a read error flush is still Z_NO_FLUSH, which gives 1 here.
  return flush == Z_FINISH && fflush(stdout) == 0 ? 0 : 1;
}

int unzip() {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 1;
  static unsigned char in[kChunk], out[kChunk];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    size_t n = fread(in, 1, kChunk, stdin);
    // Input that ends before Z_STREAM_END leaves the loop with rc still Z_OK, so a cut or empty
    // stream returns 1.
    if (ferror(stdin) || n == 0) break;
    z.next_in = in;
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out;
      z.avail_out = kChunk;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) {
        inflateEnd(&z);
        return 1;
      }
      size_t have = kChunk - z.avail_out;
      if (fwrite(out, 1, have, stdout) != have) {
        inflateEnd(&z);
        return 1;
      }
    } while (z.avail_out == 0 && rc != Z_STREAM_END);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END && fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* self = argv[0];
  for (const char* p = argv[0]; *p; ++p)
    if (*p == '/' || *p == '\\') self = p + 1;
  // Only the first nine characters are compared, so zep_unzip.exe restores as well.
  if (strncmp(self, "zep_unzip", 9) == 0) return argc == 1 ? unzip() : 1;
  int level = 6;
  // The check that nothing follows the digit refuses -10 instead of taking it as level 1.
  if (argc == 2 && argv[1][0] == '-' && argv[1][1] >= '1' && argv[1][1] <= '9' && !argv[1][2])
    level = argv[1][1] - '0';
  else if (argc != 1)
    return 1;
  return zip(level);
}
