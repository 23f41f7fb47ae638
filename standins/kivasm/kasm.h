// The assembler behind zep_kiv: turns listings (the printed form of object
// images, plus a few declaration directives) into object images, writes them
// as images or libraries, and prints images back in listing form.
//
// README.md beside this file gives the listing grammar.  Errors are texts of
// the form "file(line): message".  Single-threaded.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "util/mtx.h"

struct OIMG;

// Assembles the listing text (read from file name) and appends one image per
// module, each in its own pool below pool.  1, or 0 with error set; on
// failure no image is appended.
int kasm_assemble_text(mtxid pool, const char* name, std::string_view text,
                       std::vector<OIMG*>& images, std::string& error);
// The same for a listing file (a Windows or host path).
int kasm_assemble_file(mtxid pool, const char* path, std::vector<OIMG*>& images,
                       std::string& error);

// Writes the images to path: as a library when library is set (one image: a
// single-module library, several: a "!<arch>\n" archive), else as a plain
// object image (exactly one image).  A disk file is written under a
// temporary name and renamed, so a failed write leaves no output file; a
// memory file ("$_754_$...") is written in place.  1, or 0 with error set.
int kasm_write(const std::vector<OIMG*>& images, const char* path, int library,
               std::string& error);

// Removes the file when it is a regular file (never a directory).
void kasm_remove(const char* path);

// Prints an image in listing form: ".module" and the dump of every segment
// present, in id order.  Assembling that text gives the same image.
void kasm_dump_image(OIMG* image, FILE* out);
// Prints every module of an object image file or object library.  1, or 0
// with error set.
int kasm_dump_file(const char* path, FILE* out, std::string& error);

// The text of the error stack's top message ("" when empty); the stack is
// emptied.  The system's writers and readers report through the stack.
std::string kasm_stack_text();
