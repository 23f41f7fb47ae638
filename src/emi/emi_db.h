#pragma once
// The message table of the error stack and its identification text.
#include <cstdint>
struct emi_db_row { int32_t id; const char* text; };
extern const emi_db_row emi_db[];          // table order; ends with {0, ""}
extern const char emi_db_revision[];       // "@(#) emi_db revision 3"
extern const int32_t emi_db_placeholders[]; // ids whose text is a generic one; ends with 0
