// Whole-word search in white-space separated name lists.
#pragma once
#include <string_view>

// Nonzero when word occurs in text beginning at its start or after a
// white-space character and followed by its end or a white-space
// character.  Case-sensitive; an empty word never occurs.
int mgrs_has_word(std::string_view text, std::string_view word);
