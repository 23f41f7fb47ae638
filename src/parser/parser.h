// The command-line option parser of the database and server tools: a word
// vector becomes a subcommand id, named options with values and plain
// arguments, matched against static keyword tables without regard to case.
#pragma once

// A keyword list is "name abbrev abbrev ...": only the listed words match.
struct Parser_keyword {
  int id;
  const char* names;  // nullptr ends the table
};

struct Parser_option {
  const char* names;  // nullptr ends the table; the first word is the name
  int takes_value;
};

constexpr int PARSER_NAME_SIZE = 65;  // the option-name buffer of every call

// Item codes of Parser_get_option.
enum {
  PARSER_ITEM_OPTION = 0,
  PARSER_ITEM_ARGUMENT = 1,
  PARSER_ITEM_UNKNOWN = 2,
  PARSER_ITEM_END = 3,
  PARSER_ITEM_DELIMITERS = 4,
  PARSER_ITEM_NO_STATE = 5,
  PARSER_ITEM_NO_VALUE = 7,
};

// Status codes of Parser_parse; every status but PARSER_OK is a usage error.
enum {
  PARSER_BAD_OPTION = 2,  // unknown or repeated option
  PARSER_TOO_MANY_DELIMITERS = 4,
  PARSER_NO_STATE = 5,
  PARSER_BAD_ARGUMENT = 7,
  PARSER_NO_MEMORY = 8,
  PARSER_OK = 9,
  PARSER_NO_SLOT = 10,
};

struct Parser_state {
  const Parser_option* table;
  const char* delimiters;
  int count;
  int position;
  char** words;  // one allocation: the pointers (ended by nullptr), then the texts
};

struct Parser_result {
  Parser_state* state;
  const char** values;     // one per table entry; nullptr when not given
  const char** arguments;  // count slots
  int argument_count;
  int option_count;
};

int Parser_find_keyword(const char* word, const Parser_keyword* table);
int Parser_find_option(const char* word, const Parser_option* table);
int Parser_parse(const Parser_option* table, const char* delimiters, int count,
                 const char* const* words, Parser_result** result);
int Parser_get_option(Parser_state* state, char* name, int size, const char** value, int* index);
const char* Parser_get_argument(int n, const Parser_result* result);
int Parser_get_arg_count(const Parser_result* result);
int Parser_get_option_count(const Parser_result* result);
const char* Parser_get_option_value(const char* name, const Parser_result* result);
void Parser_free(Parser_result* result);

// True when the keyword list accepts the word (same length, case folded).
bool Parser_list_accepts(const char* list, const char* word);
