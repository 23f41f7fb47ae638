/*
 * Finds whole words by checking the characters on both sides of each substring hit.
 */
#include "mgrs/mgrs_words.h"

#include <cctype>

namespace {
bool space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

int mgrs_has_word(std::string_view text, std::string_view word) {
  if (word.empty()) return 0;
  // A hit inside a longer word moves the search on by one character.
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    size_t end = at + word.size();
    if ((at == 0 || space(text[at - 1])) && (end == text.size() || space(text[end]))) return 1;
  }
  return 0;
}
