// Feeds arbitrary bytes to the dump loader's reading of a dump: header,
// acceleration-key sections, table blocks and records, without a database.
// Malformed input must end in the reader's refusal, never a crash, a hang
// or an out-of-bounds read.
#include <cstdint>
#include <cstdio>

#include "platform/message.h"
#include "zepdb/dbu_dump.h"
#include "zepdb/dvload.h"

namespace {

struct refused {};
[[noreturn]] void throw_refusal() { throw refused{}; }
void quiet(const void*, int) {}

struct null_hooks : dvload_hooks {
  bool default_key(int, const char*) override { return true; }
  bool custom_keys_begin() override { return true; }
  bool custom_key(const char*) override { return true; }
  bool table_begin(dvload_table) override { return true; }
  bool record(dvload_table t, dvload_value* cols) override {
    // Touch every value the inserts would pass on.
    volatile size_t n = 0;
    for (int c = 0; c < (t == DVL_COMPVER ? DVL_MAX_COLUMNS : 3); ++c) n += cols[c].s.size();
    return true;
  }
  bool batch_done(dvload_table, int) override { return true; }
  bool table_end(dvload_table) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Msg_SetHandler(quiet);
  dbu_dump_set_fail_handler(throw_refusal);
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!in) return 0;
  dbu_load_set_input(in);
  dbu_load_reset();
  try {
    dvload_header h;
    null_hooks hooks;
    if (dvload_read_header(&h)) dvload_read_body(h, &hooks, 0);
  } catch (const refused&) {
  }
  dbu_load_set_input(nullptr);
  fclose(in);
  return 0;
}
