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
// object image (exactly one image).  A disk file is written to a temporary
// created exclusively beside it and renamed over it, and only when path is
// missing or a regular file; a failure leaves the old file as it was.  A
// memory file ("$_754_$...") is written in place.  1, or 0 with error set.
int kasm_write(const std::vector<OIMG*>& images, const char* path, int library,
               std::string& error);

// Reads a whole input file (what names it in messages): a memory file, or a
// disk file that must be a regular file (it is opened without blocking, so a
// FIFO or a device is refused at once).  1, or 0 with error set.
int kasm_read_file(const char* path, const char* what, std::string& bytes, std::string& error);

// Prints an image in listing form: ".module" and the dump of every segment
// present, in id order.  Assembling that text gives the same image.
void kasm_dump_image(OIMG* image, FILE* out);
// Prints every module of an object image file or object library.  1, or 0
// with error set.
int kasm_dump_file(const char* path, FILE* out, std::string& error);

// The text of the error stack's top message ("" when empty); the stack is
// emptied.  The system's writers and readers report through the stack.
std::string kasm_stack_text();
