// The stored-message reader on any bytes: short files, headers of any
// content, bodies with any control lines, line ends and NULs; then what the
// services take from a message (its addresses and control lines).
#include <cstdint>
#include <string>

#include "fuzz_file.h"
#include "netmail/control_lines.h"
#include "netmail/msg_store.h"
#include "records/fido_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!kv::fuzz::WriteInput(data, size)) return 0;
  kv::StoredMessage msg;
  for (size_t limit : {size_t{79}, size_t{255}}) {
    if (!kv::ReadStoredMessage(kv::Env::Default(), kv::fuzz::ScratchPath(), limit, &msg).ok()) {
      return 0;
    }
  }
  const kv::netmail_header& h = msg.header;
  kv::FidoNode::Checked(h.DestZone(), h.DestNet(), h.DestNode(), h.DestPoint()).text();
  kv::FidoNode::Checked(h.OrigZone(), h.OrigNet(), h.OrigNode(), h.OrigPoint()).text();
  h.Subject();
  h.FromUser();
  h.ToUser();
  kv::ParseControlLines(msg.control_lines);
  for (const std::string& l : msg.control_lines) kv::ControlWord(l, 1);
  kv::netmail_header header;
  kv::ReadMessageHeader(kv::Env::Default(), kv::fuzz::ScratchPath(), &header);
  return 0;
}
