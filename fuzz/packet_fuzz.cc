// The packet reader on any bytes: an existing packet is found by its
// header (type and origin node) and a message appended after its last
// one, as an announcement does with a packet already waiting for the
// tosser.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_file.h"
#include "netmail/packet.h"
#include "records/fido_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!kv::fuzz::WriteInput(data, size)) return 0;
  std::unique_ptr<kv::RandomFile> file;
  if (!kv::Env::Default()->Open(kv::fuzz::ScratchPath(), kv::OpenMode::kReadWrite, &file).ok()) {
    return 0;
  }
  std::string head;
  kv::PacketHeader h;
  if (!file->Read(0, kv::PacketHeader::kSize, &head).ok() || !h.Decode(head)) return 0;
  const kv::FidoNode orig(std::string_view("2:5020/1042"));
  if (h.PacketType() != kv::PacketHeader::kType || !h.FromSameNode(orig)) return 0;
  uint64_t at = 0;
  if (!file->Size(&at).ok()) return 0;
  kv::PackedMessage m;
  m.SetAddresses(orig, kv::FidoNode(std::string_view("2:5020/100")));
  m.date = "05 Mar 26  09:04:07";
  m.to = "All";
  m.from = "Kestova";
  m.subject = "New files";
  m.text = "AREA:FILES.NEW\r\nA line.\r\n";
  kv::AppendToPacket(file.get(), at, m.Encode());
  return 0;
}
