// The dump file: the portable text form of a whole database.  Writing
// primitives put one line or one field on the dump stream (standard output
// unless a test sets another); reading primitives read and check one line or
// one field from the load stream (standard input).  A dump is outside input:
// every read is bounded, and anything the grammar does not allow prints
// "Illegal data in input stream, aborting" and ends the process with status 1.
#pragma once
#include <cstdio>
#include <string>

constexpr int DBU_HEADER_MAX = 256;             // characters kept of a header value
constexpr int DBU_NUMBER_MAX = 64;              // characters of an integer or float value
constexpr long DBU_TEXT_MAX = 256L << 20;       // characters of one text field
constexpr int DBU_TEXT_LINE = 80;               // characters per text body line
constexpr int DBU_BINARY_LINE = 40;             // bytes per binary body line

// Streams (tests and the fuzz target use memory streams).
void dbu_dump_set_output(FILE* out);
void dbu_load_set_input(FILE* in);
// What a fatal dump error does after its message: exit(1) unless replaced.
void dbu_dump_set_fail_handler(void (*fail)());
[[noreturn]] void dbu_dump_fail(const char* message);
// The schema number of a schema version text ("0112" gives 112), -1 for none.
int dbu_schema_number(const char* version);

// Writing.  Each write is checked; a failed one aborts with
// "Unable to write, aborting".  dbu_dump_finish flushes and checks.
void dbu_dump_version(const char* value);
void dbu_dump_platform(const char* value);
void dbu_dump_schemaversion(const char* value);
void dbu_dump_table(const char* name);
void dbu_dump_tblend(const char* name);
void dbu_dump_rs();
void dbu_dump_re();
void dbu_dump_int(const char* value);  // nullptr: the null form
void dbu_dump_float(const char* value);
void dbu_dump_string(const char* value);
void dbu_dump_text(const char* value);
void dbu_dump_text_n(const char* value, size_t length);
void dbu_dump_binary(const unsigned char* value);  // 4-byte big-endian length, then the bytes
int dbu_dump_section_start(const char* name);
int dbu_dump_section_item(const char* text);
int dbu_dump_section_end();
void dbu_dump_finish();
int dbu_dump_counter();

// Reading.
int dbu_load_getc();
void dbu_load_ungetc(int c);
void dbu_load_expect(int c);
void dbu_load_expect_text(const char* text);
const char* dbu_load_version();  // nullptr when the next line is another
const char* dbu_load_platform();
const char* dbu_load_schemaversion();
void dbu_load_table(const char* name);
void dbu_load_tblend(const char* name);
int dbu_load_rs();  // 1 at a record, 0 at the table's end
void dbu_load_re();
int dbu_load_int(int* value);  // 1 value, 0 null (value untouched)
int dbu_load_float(float* value);
// A string of at most limit - 1 characters: 1 fits, -1 cut (rest of the line
// dropped), 0 null (buffer untouched).
int dbu_load_string(char* buffer, int limit);
// A text of at most max characters: its length, 0 for a null (*null set).
long dbu_load_text(std::string* out, long max, bool* null = nullptr);
// A binary of at most max bytes, stored as 4-byte big-endian length then the
// bytes: its length, 0 for a null.
long dbu_load_binary(std::string* out, long max);
void dbu_load_section_start(const char* name);
int dbu_load_section_item(char* buffer, int limit);  // 0 at the section's end
int dbu_load_counter();
// Test seam: forgets the push-back and the counter.
void dbu_load_reset();
