// Table-driven word matching and the parse loop.
#include "parser/parser.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/message.h"

namespace {

// The bytes must be equal, or be one ASCII letter in two cases. The range test on a keeps every
// other byte exact.
bool same_letter(unsigned char a, unsigned char b) {
  if (a == b) return true;
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  bool letter = (a | 32) >= 'a' && (a | 32) <= 'z';
  return letter && lower(a) == lower(b);
}

// Used to skip ahead to a list word. Words themselves end only at a space or a tab, so the other
// four characters count as text once a word has begun.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Copies words into one block: the pointer array, then the texts.
char** copy_words(int count, const char* const* words) {
  // Room for count pointers and the closing null. With 8-byte pointers, the words "-f" and "ab"
  // take 3 * 8 + 3 + 3 = 30 bytes.
  size_t total = sizeof(char*) * (static_cast<size_t>(count) + 1);
  for (int i = 0; i < count; ++i) total += strlen(words[i] ? words[i] : "") + 1;
  char** block = static_cast<char**>(malloc(total));
  if (!block) return nullptr;
  char* text = reinterpret_cast<char*>(block + count + 1);
  for (int i = 0; i < count; ++i) {
    const char* w = words[i] ? words[i] : "";
    size_t n = strlen(w) + 1;
    memcpy(text, w, n);
    block[i] = text;
    text += n;
  }
  block[count] = nullptr;
  return block;
}

// Rows before the one with null names; a null table has none.
int table_size(const Parser_option* table) {
  int n = 0;
  if (table)
    while (table[n].names) ++n;
  return n;
}

}  // namespace

// Compares the word with each whole list word, so a prefix that is not listed does not match. With
// "file f", "F" is accepted and "fi" is not.
bool Parser_list_accepts(const char* list, const char* word) {
  size_t len = strlen(word);
  const char* p = list;
  while (*p) {
    while (*p && is_blank(*p)) ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    size_t n = static_cast<size_t>(p - start);
    // The length is compared first, which also keeps word[i] within the word. An empty word never
    // matches.
    if (n == len && n > 0) {
      size_t i = 0;
      while (i < n && same_letter(start[i], word[i])) ++i;
      if (i == n) return true;
    }
  }
  return false;
}

// Returns the id of the first row that accepts the word, so an earlier row wins when two share an
// abbreviation; -1 when none does.
int Parser_find_keyword(const char* word, const Parser_keyword* table) {
  if (!word || !table) return -1;
  for (int i = 0; table[i].names; ++i)
    if (Parser_list_accepts(table[i].names, word)) return table[i].id;
  return -1;
}

// Returns the row's index, not an id, because the index also selects the option's slot in the
// result's values.
int Parser_find_option(const char* word, const Parser_option* table) {
  if (!word || !table) return -1;
  for (int i = 0; table[i].names; ++i)
    if (Parser_list_accepts(table[i].names, word)) return i;
  return -1;
}

// Classifies the word at position. Position stays on the last word used, which is the value for an
// option that takes one, and the caller steps past it. The name, value and index are set only as
// far as the item gets.
int Parser_get_option(Parser_state* state, char* name, int size, const char** value, int* index) {
  if (!state) return PARSER_ITEM_NO_STATE;
  if (state->position >= state->count) return PARSER_ITEM_END;
  const char* word = state->words[state->position];
  // Counts leading delimiter characters. With "-" as the set, "in" gives 0 and is an argument,
  // "-f" gives 1 and "--f" gives 2. Without a set, every word is an argument.
  size_t lead = state->delimiters ? strspn(word, state->delimiters) : 0;
  if (lead == 0) {
    *value = word;
    return PARSER_ITEM_ARGUMENT;
  }
  if (lead > 1) return PARSER_ITEM_DELIMITERS;
  // A lone delimiter leaves an empty word here, which no list accepts, so it ends as an unknown
  // option.
  int i = Parser_find_option(word + 1, state->table);
  if (i < 0) return PARSER_ITEM_UNKNOWN;
  // The name reported is the first word of the row, whichever abbreviation was typed.
  const char* names = state->table[i].names;
  size_t n = strcspn(names, " \t");
  if (static_cast<int>(n) + 1 > size) return PARSER_ITEM_UNKNOWN;
  memcpy(name, names, n);
  name[n] = '\0';
  *index = i;
  if (!state->table[i].takes_value) {
    *value = "TRUE";
    return PARSER_ITEM_OPTION;
  }
  // The next word is taken as the value without a look at its delimiters, so "-f -g" gives "-g" to
  // f.
  if (state->position + 1 >= state->count) return PARSER_ITEM_NO_VALUE;
  *value = state->words[++state->position];
  return PARSER_ITEM_OPTION;
}

// The result is handed out before anything can fail, so the caller can pass it to Parser_free
// after any status. The words are copied, but the table and the delimiters are kept by pointer and
// must outlive the result.
int Parser_parse(const Parser_option* table, const char* delimiters, int count,
                 const char* const* words, Parser_result** out) {
  if (count < 0) count = 0;
  auto* r = static_cast<Parser_result*>(calloc(1, sizeof(Parser_result)));
  *out = r;
  if (r) r->state = static_cast<Parser_state*>(calloc(1, sizeof(Parser_state)));
  if (r) r->arguments = static_cast<const char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  int slots = table_size(table);
  // The zeroed slots mean "not given". Without a table there are no slots, and none is needed
  // because no option can then be found.
  if (r && table) r->values = static_cast<const char**>(calloc(static_cast<size_t>(slots) + 1, sizeof(char*)));
  if (!r || !r->state || !r->arguments || (table && !r->values)) {
    Msg_Print(MSG_ERROR, "Out of memory, cannot parse command\n");
    return PARSER_NO_MEMORY;
  }
  Parser_state* s = r->state;
  s->table = table;
  s->delimiters = delimiters;
  s->count = count;
  s->words = copy_words(count, words);
  if (!s->words) {
    Msg_Print(MSG_ERROR, "There is not enough memory to parse the command.\n");
    return PARSER_NO_MEMORY;
  }
  char name[PARSER_NAME_SIZE] = "";
  // For "-f out in", where f takes a value, the first pass stores "out" and leaves position at 1.
  // The step below makes it 2, and "in" becomes argument 1.
  while (s->position < s->count) {
    const char* value = nullptr;
    int index = -1;
    const char* word = s->words[s->position];
    int code = Parser_get_option(s, name, sizeof name, &value, &index);
    switch (code) {
      case PARSER_ITEM_OPTION:
        // Abbreviations share one index, so a repeat under another spelling is caught too. Flags
        // store "TRUE", so a repeated flag is also seen.
        if (r->values[index]) {
          Msg_Print(MSG_ERROR, "Error:  %s option is already defined\n", name);
          return PARSER_BAD_OPTION;
        }
        r->values[index] = value;
        ++r->option_count;
        break;
      case PARSER_ITEM_ARGUMENT:
        if (r->argument_count >= count) return PARSER_NO_SLOT;
        r->arguments[r->argument_count++] = value;
        break;
      case PARSER_ITEM_UNKNOWN:
        Msg_Print(MSG_ERROR, "Unknown option parsed:  %s\n", word);
        return PARSER_BAD_OPTION;
      case PARSER_ITEM_DELIMITERS:
        Msg_Print(MSG_ERROR, "Too many delimiters parsed:  %s\n", word);
        return PARSER_TOO_MANY_DELIMITERS;
      case PARSER_ITEM_NO_STATE:
        Msg_Print(MSG_ERROR, "The %s option requires a value.\n", name);
        return PARSER_NO_STATE;
      case PARSER_ITEM_NO_VALUE:
        Msg_Print(MSG_ERROR, "Bad argument parsed:  %s\n", name);
        return PARSER_BAD_ARGUMENT;
      default:
        // End of words cannot be reached inside the loop.
        Msg_Print(MSG_ERROR, "Reached end of arguments\n");
        assert(!"parser item after the last word");
        return PARSER_NO_SLOT;
    }
    ++s->position;
  }
  return PARSER_OK;
}

// Arguments count from 1. The text belongs to the result and is gone after Parser_free.
const char* Parser_get_argument(int n, const Parser_result* r) {
  if (!r || n < 1 || n > r->argument_count) {
    Msg_Print(MSG_ERROR, "Argument number %d does not exist\n", n);
    return nullptr;
  }
  return r->arguments[n - 1];
}

int Parser_get_arg_count(const Parser_result* r) { return r ? r->argument_count : 0; }
int Parser_get_option_count(const Parser_result* r) { return r ? r->option_count : 0; }

// The name is given without a delimiter and may be any listed abbreviation. Null means either an
// unknown name or an option not given; a given flag answers "TRUE".
const char* Parser_get_option_value(const char* name, const Parser_result* r) {
  if (!name || !r || !r->state || !r->values) return nullptr;
  int i = Parser_find_option(name, r->state->table);
  return i < 0 ? nullptr : r->values[i];
}

// Takes partly built results as well. The word block goes before the state that points to it, and
// with it the texts that values and arguments point into.
void Parser_free(Parser_result* r) {
  if (!r) return;
  if (r->state) free(r->state->words);
  free(r->state);
  free(r->values);
  free(r->arguments);
  free(r);
}
