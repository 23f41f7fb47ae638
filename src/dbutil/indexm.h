// The index manager: create, drop, check and repair indexes by name, by
// table or all.  A missing or empty name means all.
#pragma once
#include "util/mtx.h"

constexpr int INDEXM_NAME_SIZE = 33;  // an index name of up to 32 characters
typedef char indexm_name[INDEXM_NAME_SIZE];

int create_index(const char* name);
int create_index_by_table(const char* table);
int create_index_all();
int create_oracle_index_all(int flag);
int drop_index(const char* name);
int drop_index_by_table(const char* table);
int drop_index_all();
// The counters belong to the caller and are only incremented.
int check_index_existence(const char* name, int* bad, int* missing);
int check_index_existence_by_table(const char* table, int* bad, int* missing);
int check_index_existence_all(int* bad, int* missing);
int repair_index(const char* name);
int repair_index_by_table(const char* table);
int repair_index_all();
const char* get_index(const char* name);  // the name when it is one of the forty, else ""
// Index names in id order, ended by an empty name; valid until the next call.
const indexm_name* get_index_by_table(const char* table);
const indexm_name* get_index_all();
mtxid indexm_mtxid();
