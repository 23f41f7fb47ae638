// Handles of native objects handed to interpreted code: streams, lexer
// rules and scans, saved directories, pipes and job monitors.
//
// A handle is a 32-bit id: slot number + 1 in the low 16 bits, the slot's
// generation (1 to 32767) above it, so ids are positive and never 0.  Each
// id is tied to one kind; looking it up with another kind, after it was
// freed, or with a made-up value finds nothing.  Nothing handed in from
// interpreted code is ever taken as an address.
//
// An object may have an owner handle (a scan its rules): freeing the owner
// frees its dependants first.  Each object has a release function, called
// once when its handle is freed.
//
// Main thread only.
#pragma once
#include <cstdint>

enum class modh_kind : uint8_t {
  stream = 1,
  rules,
  scan,
  saved_dir,
  pipe,
  monitor,
};

typedef void (*modh_release)(void* object);

constexpr int MODH_MAX = 4096;  // live handles at once

// A new handle for the object; 0 when the registry is full (the object is
// not released then).  owner: 0 or a live handle that this one depends on.
uint32_t modh_new(modh_kind kind, void* object, modh_release release, uint32_t owner = 0);
// The object of a live handle of that kind, or null.
void* modh_get(modh_kind kind, uint32_t id);
// Frees a live handle of that kind (its dependants first, then its own
// release); 1, or 0 when the id names nothing of that kind.
int modh_free(modh_kind kind, uint32_t id);
// Live handles of a kind (for tests and limits).
int modh_count(modh_kind kind);
