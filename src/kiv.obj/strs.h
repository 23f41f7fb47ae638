// The string segment: NUL-terminated texts, one byte per entry, each text
// referred to by the index of its first byte.
#pragma once
#include <cstdio>

#include "kiv.obj/oseg.h"

// The text at a string reference, or null when strs is null or the reference
// does not lie in strs with a NUL before the segment's end.  Images read from
// files may hold any reference, so every reader of names goes through here.
const char* strs_get(const OSEG* strs, oseginx inx);
// The same with "(bad)" in place of null, for dumps.
const char* strs_name(const OSEG* strs, oseginx inx);

// "  Dump of STRS segment (%d):\n", then one line per text, in order, with
// the index of its first byte: "    strs(%d): \"%s\"\n".  The text is
// escaped: backslash and double quote are preceded by a backslash, line
// break, tab and carriage return print as \n, \t, \r, other bytes below 0x20
// and from 0x7F as \xHH (two hex digits), the rest as they are.  Trailing
// bytes without a NUL print as a last line ending in " (no NUL)" before the
// line break.  Together with the other dumps this gives every byte of an
// image: a name field prints its text, which names the first text of the
// string segment equal to it.
void strs_dump(const OSEG* seg, FILE* out);
