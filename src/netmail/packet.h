// Echomail packets (FidoNet packet type 2) as the announcements write them:
// the 58-byte packet header, packed messages, the packet's name from the
// time of day, and the two writes: a new packet (under a temporary name,
// renamed into place) and a message appended to an existing packet.
//
// A packet ends with two zero bytes after its last message; a tosser reads
// nothing after them, and without them it rejects the packet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"
#include "records/fido_node.h"
#include "records/field_macros.h"

namespace kv {

struct RunContext;
class MBase;

// The two zero bytes that end a packet.
inline constexpr std::string_view kPacketEnd{"\0\0", 2};

struct PacketHeader {
  static constexpr size_t kSize = 58;
  static constexpr uint16_t kType = 2;

  std::array<uint8_t, kSize> raw{};

  KV_U16(OrigNode, 0)
  KV_U16(DestNode, 2)
  KV_U16(Year, 4)
  KV_U16(Month, 6)  // 0 to 11
  KV_U16(Day, 8)
  KV_U16(Hour, 10)
  KV_U16(Minute, 12)
  KV_U16(Second, 14)
  KV_U16(Baud, 16)
  KV_U16(PacketType, 18)
  KV_U16(OrigNet, 20)
  KV_U16(DestNet, 22)
  KV_U8(ProductCode, 24)
  KV_U8(SerialNumber, 25)
  static constexpr size_t kPasswordOff = 26;  // 8 bytes
  KV_U16(OrigZone, 34)
  KV_U16(DestZone, 36)
  KV_U16(OrigPoint, 54)
  KV_U16(DestPoint, 56)

  // A header of a new packet from orig to dest, dated by the local time of
  // when: type 2, everything else zero.
  static PacketHeader Make(const FidoNode& orig, const FidoNode& dest, const MBase& when);

  // False when data holds fewer than kSize bytes.
  bool Decode(std::string_view data);
  std::string_view bytes() const {
    return std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size());
  }
  // Same origin zone, net and node (the point is not compared).
  bool FromSameNode(const FidoNode& orig) const;
};

// Attribute of a message in a packet made by an announcement, and of one
// appended to an existing packet.
inline constexpr uint16_t kAttrNewPacket = 0x0083;
inline constexpr uint16_t kAttrAppended = 0x0102;

// One packed message: the 14-byte header (2, the four address numbers, the
// attribute, the cost), then the date, addressee, sender and subject each
// with a zero byte, then the text and a zero byte.
struct PackedMessage {
  static constexpr size_t kHeaderSize = 14;

  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
  uint16_t attribute = 0, cost = 0;
  std::string date;     // "05 Mar 26  09:04:07"
  std::string to;
  std::string from;
  std::string subject;
  std::string text;     // lines ended by CR, no zero byte

  void SetAddresses(const FidoNode& orig, const FidoNode& dest);
  // The 14 header bytes.
  std::string HeaderBytes() const;
  // The whole message, ending with its zero byte.
  std::string Encode() const;
};

// "HHMMSSCC.PKT" of a moment: hours, minutes, seconds and hundredths, each
// as two upper-case hexadecimal digits ("0C22383A.PKT" at 12:34:56.58).
std::string PacketName(const MBase& when);

// A DOS path in dir of a packet name formed from the time now that names
// no file yet (nor its temporary name); while a name is taken, the next
// hundredth of a second is tried. nullopt when dir's drive is not mapped
// or a whole day of names is taken.
std::optional<std::string> NewPacketPath(RunContext& ctx, std::string_view dir);

// The temporary name a new packet is written under: the packet's name with
// the extension ".TMP", which no tosser picks up.
std::string PacketTempPath(std::string_view packet_path);

// Writes a new packet (header, the messages, the end bytes) under its
// temporary name, created exclusively, and renames it to dos_path, which
// must not exist. Nothing is left behind on failure.
Status WriteNewPacket(RunContext& ctx, const std::string& dos_path, std::string_view header,
                      std::string_view messages);

// Appends packed messages to an open packet of `size` bytes: over its two
// end bytes when it has them, else at its end; it ends with the end bytes
// again. A failed write puts the packet back as it was.
Status AppendToPacket(RandomFile* file, uint64_t size, std::string_view messages);

}  // namespace kv
