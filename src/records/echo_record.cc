/*
 * Fills, clears and searches the 250 link slots of a file-echo record, and builds the send and
 * receive rules on top of them. Addresses are compared as canonical texts. A text argument is
 * first passed through CanonicalAddress, and an empty result (an empty or over-long text) matches
 * no slot.
 */
#include "records/echo_record.h"

namespace kv {

void EchoRecord::SetLink(size_t i, const FidoNode& a, uint8_t flags) {
  SetLinkZone(i, a.zone());
  SetLinkNet(i, a.net());
  SetLinkNode(i, a.node());
  // A negative point is stored as 0, so SetLink never writes the -1 that LinkPoint has to hide.
  SetLinkPoint(i, a.point() < 0 ? 0 : a.point());
  SetLinkFlags(i, flags);
}

void EchoRecord::ClearLink(size_t i) {
  SetLinkZone(i, 0);
  SetLinkNet(i, 0);
  SetLinkNode(i, 0);
  SetLinkPoint(i, 0);
  SetLinkFlags(i, 0);
}

int EchoRecord::FindFreeLink() const {
  for (size_t i = 0; i < kLinkCount; ++i) {
    if (!LinkUsed(i)) return static_cast<int>(i);
  }
  return -1;
}

int EchoRecord::FindLink(const FidoNode& a) const {
  for (size_t i = 0; i < kLinkCount; ++i) {
    if (LinkUsed(i) && SameAddress(LinkAddress(i), a)) return static_cast<int>(i);
  }
  return -1;
}

int EchoRecord::FindLink(std::string_view address) const {
  std::string canonical = CanonicalAddress(address);
  if (canonical.empty()) return -1;
  for (size_t i = 0; i < kLinkCount; ++i) {
    if (LinkUsed(i) && LinkAddress(i).text() == canonical) return static_cast<int>(i);
  }
  return -1;
}

bool EchoRecord::MaySend(std::string_view address) const {
  std::string canonical = CanonicalAddress(address);
  if (canonical.empty()) return false;
  for (size_t i = 0; i < kLinkCount; ++i) {
    if (LinkUsed(i) && (LinkFlags(i) & (kLinkUplink | kLinkMaySend)) != 0 &&
        LinkAddress(i).text() == canonical) {
      return true;
    }
  }
  return false;
}

bool EchoRecord::ReceivesFrom(size_t i, std::string_view sender) const {
  // Uplinks never receive. The sender is compared by canonical text, so "2:250/1.0" matches a slot
  // holding 2:250/1. An empty sender canonicalises to "", which no slot text equals, so every used
  // non-uplink slot receives.
  if (!LinkUsed(i) || (LinkFlags(i) & kLinkUplink) != 0) return false;
  return LinkAddress(i).text() != CanonicalAddress(sender);
}

void EchoRecord::NormalizeForWrite() {
  for (size_t i = 0; i < kLinkCount; ++i) {
    // Only a stored -1 is rewritten; any other negative point stays as stored.
    if (StoredLinkPoint(i) == -1) SetLinkPoint(i, 0);
  }
}

}  // namespace kv
