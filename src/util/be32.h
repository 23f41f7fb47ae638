// Big-endian 32-bit words: the byte order of every word in object images,
// libraries, memory-file headers and remote-call frames.
#pragma once
#include <cstdint>

inline void be32_put(void* dst, uint32_t v) {
  auto* p = static_cast<unsigned char*>(dst);
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline uint32_t be32_get(const void* src) {
  auto* p = static_cast<const unsigned char*>(src);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
