/*
 * Parses network addresses, formats them and compares them by their canonical text. The lenient
 * path (SetText, Parse, Number) reads any text by splitting at separators and reading each piece
 * as the DOS runtime did. Format then rebuilds text_ from the four numbers, so every constructor
 * and setter ends in a Format call. ParseStrictAddress is separate and accepts only fully decimal,
 * well-formed addresses.
 */
#include "records/fido_node.h"

#include <cstdio>

namespace kv {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal number as the DOS runtime read it: leading blanks skipped, an
// optional sign, digits up to the first other character, low 16 bits kept.
int16_t Number(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  uint16_t v = 0;  // arithmetic modulo 2^16 keeps exactly the low 16 bits
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(s[i] - '0'));
    ++i;
  }
  // The negation is done in unsigned 16-bit arithmetic: "-5" gives 65531, which the cast reads
  // back as -5. "70000" keeps its low 16 bits, giving 4464.
  if (negative) v = static_cast<uint16_t>(0u - v);
  return static_cast<int16_t>(v);
}

}  // namespace

FidoNode::FidoNode(bool show_point) : show_point_(show_point) { Format(); }

FidoNode::FidoNode(int16_t zone, int16_t net, int16_t node, int16_t point, bool show_point) {
  Set(zone, net, node, point, show_point);
}

FidoNode::FidoNode(std::string_view text) {
  show_point_ = true;
  // A too-long text makes SetText return before Format, leaving text_ empty. Format here turns the
  // zero numbers into "0:0/0".
  if (!SetText(text)) Format();
}

FidoNode FidoNode::Checked(int16_t zone, int16_t net, int16_t node, int16_t point,
                           bool show_point) {
  FidoNode f;
  f.SetChecked(zone, net, node, point, show_point);
  return f;
}

std::optional<FidoNode> FidoNode::FromText(std::string_view text) {
  FidoNode f(text);
  if (f.refused()) return std::nullopt;
  return f;
}

void FidoNode::Set(int16_t zone, int16_t net, int16_t node, int16_t point, bool show_point) {
  zone_ = zone;
  net_ = net;
  node_ = node;
  point_ = point;
  show_point_ = show_point;
  Format();
}

void FidoNode::SetChecked(int16_t zone, int16_t net, int16_t node, int16_t point,
                          bool show_point) {
  Set(zone, net, node, point < 0 ? 0 : point, show_point);
}

bool FidoNode::SetText(std::string_view text) {
  if (text.size() > kMaxText) {
    refused_ = true;
    return false;
  }
  refused_ = false;
  source_ = std::string(text);
  // An empty text keeps the current numbers, and the Format below still rebuilds text_ from them.
  if (!text.empty()) Parse(text);
  Format();
  return true;
}

// Cuts the text at the first '.', then at the first '/' in what remains, then at the first ':'. A
// missing separator makes that number 0. For example, "250/1" reads as 250:0/1, and
// "2:250/1@fidonet" gives node Number("1@fidonet") = 1.
void FidoNode::Parse(std::string_view s) {
  size_t dot = s.find('.');
  if (dot != std::string_view::npos) {
    point_ = Number(s.substr(dot + 1));
    s = s.substr(0, dot);
  } else {
    point_ = 0;
  }
  size_t slash = s.find('/');
  if (slash != std::string_view::npos) {
    node_ = Number(s.substr(slash + 1));
    s = s.substr(0, slash);
  } else {
    node_ = 0;
  }
  size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    net_ = Number(s.substr(colon + 1));
    s = s.substr(0, colon);
  } else {
    net_ = 0;
  }
  zone_ = Number(s);
}

void FidoNode::Format() {
  char buf[48];
  // A point of 0 is never shown, so 2:250/1 and 2:250/1.0 share one canonical text.
  if (show_point_ && point_ != 0) {
    std::snprintf(buf, sizeof buf, "%i:%i/%i.%i", zone_, net_, node_, point_);
  } else {
    std::snprintf(buf, sizeof buf, "%i:%i/%i", zone_, net_, node_);
  }
  text_ = buf;
}

std::string CanonicalAddress(std::string_view text) {
  // An empty text is refused here because FidoNode("") would format as "0:0/0" and then match the
  // zero address.
  if (text.empty() || text.size() > FidoNode::kMaxText) return std::string();
  return FidoNode(text).text();
}

bool SameAddress(std::string_view a, std::string_view b) {
  std::string ca = CanonicalAddress(a);
  return !ca.empty() && ca == CanonicalAddress(b);
}

bool SameAddress(const FidoNode& a, std::string_view b) {
  std::string cb = CanonicalAddress(b);
  return !cb.empty() && !a.refused() && a.text() == cb;
}

bool SameAddress(const FidoNode& a, const FidoNode& b) {
  return !a.refused() && !b.refused() && a.text() == b.text();
}

namespace {

// Digits only, value within [lo, 32767].
bool StrictNumber(std::string_view s, int lo, int16_t* out) {
  // Texts of more than five digits are refused before summing, so v stays far below int overflow.
  if (s.empty() || s.size() > 5) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > 32767) return false;
  *out = static_cast<int16_t>(v);
  return true;
}

bool DomainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '-' || c == '_';
}

}  // namespace

bool ParseStrictAddress(std::string_view text, FidoNode* out) {
  if (text.empty() || text.size() > FidoNode::kMaxText) return false;
  std::string_view s = text;
  size_t at = s.find('@');
  if (at != std::string_view::npos) {
    std::string_view domain = s.substr(at + 1);
    if (domain.empty()) return false;
    for (char c : domain) {
      if (!DomainChar(c)) return false;
    }
    s = s.substr(0, at);
  }
  size_t colon = s.find(':');
  size_t slash = s.find('/');
  // Both ':' and '/' are required, with ':' first. The '.' is looked for only after the '/', so a
  // dot earlier in the text is not taken as the point separator.
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
    return false;
  }
  size_t dot = s.find('.', slash);
  int16_t zone, net, node, point = 0;
  // Trace of "2:250/1.5@fido": the domain is checked and cut off, then zone 2, net 250, node 1 and
  // point 5 are read.
  if (!StrictNumber(s.substr(0, colon), 1, &zone)) return false;
  if (!StrictNumber(s.substr(colon + 1, slash - colon - 1), 1, &net)) return false;
  std::string_view node_text =
      dot == std::string_view::npos ? s.substr(slash + 1) : s.substr(slash + 1, dot - slash - 1);
  if (!StrictNumber(node_text, 0, &node)) return false;
  if (dot != std::string_view::npos && !StrictNumber(s.substr(dot + 1), 0, &point)) return false;
  // out may be null when only a check is wanted. On any failure it is left untouched.
  if (out != nullptr) out->Set(zone, net, node, point, true);
  return true;
}

}  // namespace kv
