// FidoNode: one network address (zone:net/node.point) both as four numbers
// and as its canonical text. Parsing is deliberately lenient (the network's
// texts carry domains and other trailing text); only the length is checked.
//
// Two addresses name the same system when their canonical texts are equal;
// every lookup of a node, a link or one of our addresses goes through
// SameAddress, never through one text containing the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

class FidoNode {
 public:
  // Longest address text the fields hold (char[35] with its NUL).
  static constexpr size_t kMaxText = 34;

  // The empty address 0:0/0.
  explicit FidoNode(bool show_point = true);
  FidoNode(int16_t zone, int16_t net, int16_t node, int16_t point, bool show_point = true);
  // Parses text (see SetText); a text that is too long gives 0:0/0 with
  // refused() set.
  explicit FidoNode(std::string_view text);
  // Without it a literal would pick the bool constructor.
  explicit FidoNode(const char* text) : FidoNode(std::string_view(text)) {}

  // As the constructor from numbers, but a negative point becomes 0.
  static FidoNode Checked(int16_t zone, int16_t net, int16_t node, int16_t point,
                          bool show_point = true);
  // The address of a text, or nullopt when the text is longer than kMaxText.
  static std::optional<FidoNode> FromText(std::string_view text);

  void Set(int16_t zone, int16_t net, int16_t node, int16_t point, bool show_point);
  void SetChecked(int16_t zone, int16_t net, int16_t node, int16_t point, bool show_point);
  // source = text; a non-empty text is parsed (numbers not found become 0),
  // an empty one leaves the numbers as they are. A text longer than kMaxText
  // is refused: nothing changes and false is returned.
  bool SetText(std::string_view text);
  // Rebuilds the canonical text from the numbers.
  void Format();

  const std::string& text() const { return text_; }
  const std::string& source() const { return source_; }
  int16_t zone() const { return zone_; }
  int16_t net() const { return net_; }
  int16_t node() const { return node_; }
  int16_t point() const { return point_; }
  bool show_point() const { return show_point_; }
  // The last text given was too long and was not taken.
  bool refused() const { return refused_; }

 private:
  void Parse(std::string_view text);

  std::string text_;
  std::string source_;
  int16_t zone_ = 0;
  int16_t net_ = 0;
  int16_t node_ = 0;
  int16_t point_ = 0;
  bool show_point_ = true;
  bool refused_ = false;
};

// Canonical text of an address text (parsed with the point shown), or ""
// when the text is empty or longer than FidoNode::kMaxText.
std::string CanonicalAddress(std::string_view text);

// True when both name the same system: equal canonical texts. An empty or
// over-long text names no system and matches nothing.
bool SameAddress(std::string_view a, std::string_view b);
bool SameAddress(const FidoNode& a, std::string_view b);
bool SameAddress(const FidoNode& a, const FidoNode& b);

// Strict reading for configuration input: "zone:net/node" with an optional
// ".point" and "@domain", every number decimal, zone and net 1 to 32767,
// node and point 0 to 32767, nothing else. Returns false for anything else.
bool ParseStrictAddress(std::string_view text, FidoNode* out);

}  // namespace kv
