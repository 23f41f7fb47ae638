// Feeds bytes from the network's point of view to the remote-call readers:
// the frame prefix, the frame header, the greeting head, addresses and the
// call payload.  None may crash, hang or read past the bytes given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "emi/emi.h"
#include "kiv/rfc/rfc_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // Fixed-size heads are read from a padded copy, as from a full buffer.
  std::string head = bytes;
  head.resize(RFC_GREETING_HEAD > RFC_FRAME_HEAD ? RFC_GREETING_HEAD : RFC_FRAME_HEAD, '\0');
  rfc_prefix_length(head.data());
  rfc_greeting_length(head.data());

  rfc_msg m;
  if (rfc_parse_msg(bytes.data(), int32_t(bytes.size()), &m)) {
    std::string payload(m.payload, size_t(m.payload_len));
    rfc_payload_ok(payload.data(), int32_t(payload.size()));
    rfc_call_fields f;
    Rfc_parse_call(payload.data(), int32_t(payload.size()), &f);
    rfc_split s;
    rfc_split_addr(m.sender.c_str(), &s);
    Rfc_addrs_equal(m.sender.c_str(), "host:1:127.0.0.1");
  }
  std::string text(bytes.c_str());  // up to the first NUL, as an address text
  rfc_split s;
  rfc_split_addr(text.c_str(), &s);
  Rfc_addrs_equal(text.c_str(), text.c_str());
  rfc_is_ipaddr(text.c_str());
  uint32_t ip;
  rfc_ip_to_addr(text.c_str(), &ip);
  std::string payload = bytes;
  payload.push_back('\0');
  rfc_call_fields f;
  Rfc_parse_call(payload.data(), int32_t(bytes.size()), &f);
  emi_clear(0);
  return 0;
}
