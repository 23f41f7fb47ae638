// The helper's side of the pipe frames: the length as 5 decimal digits, then
// the bytes.  Lengths are below 100000.
#pragma once
#include <cstddef>
#include <string>

constexpr size_t JH_FRAME_MAX = 99999;

// One frame from the descriptor; false at the end of input, on a short read,
// a length field that is not 5 digits or a length above max.
bool jh_read_frame(int fd, std::string& bytes, size_t max = JH_FRAME_MAX);
// One frame to the descriptor; false when it is too long or cannot be written.
bool jh_write_frame(int fd, const std::string& bytes);
