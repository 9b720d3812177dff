/*
 * Converts fixed-size binary records to and from TOML tables, driven by a Schema's list of Fields
 * with offsets, widths and kinds. EncodeRecord runs an Encoder that zero-fills the record, writes
 * each given field and marks the bytes it wrote as owned, then lets a raw table of hex bytes fill
 * only the unowned bytes. DecodeRecordFields turns record bytes back into key = value lines and
 * leaves out zero or empty fields that are not required. RawLines emits raw entries for the
 * unowned bytes the encoder would not reproduce, so the decoded fields plus those entries encode
 * back to the original bytes. Errors are collected as Diagnostics with file, line and field
 * instead of stopping at the first.
 */
#include "record_codec.h"

#include <cinttypes>
#include <cstdio>
#include <set>

#include "platform/ascii.h"
#include "records/echo_record.h"
#include "records/fido_node.h"
#include "support/bytes.h"
#include "text_codec.h"

namespace kv::setup {

std::string Diagnostic::ToString() const {
  std::string s = file;
  if (line > 0) {
    s += ':';
    s += std::to_string(line);
  }
  s += ": ";
  if (!where.empty()) s += where + ": ";
  if (!field.empty()) s += field + ": ";
  return s + message;
}

// The line where the node starts, as toml++ records it, so diagnostics point at the offending key
// or value.
int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

namespace {


// Comma-separated names for error messages, e.g. "manager, uplink, may-send" for the link flags.
std::string NameList(std::span<const Name> names) {
  std::string s;
  for (const Name& n : names) {
    if (!s.empty()) s += ", ";
    s += n.name;
  }
  return s;
}

// Value range of a little-endian integer field of width bytes: width 2 signed gives -32768 to
// 32767, width 1 unsigned gives 0 to 255.
void Range(size_t width, bool is_signed, int64_t* lo, int64_t* hi) {
  const int bits = static_cast<int>(width * 8);
  if (is_signed) {
    *lo = -(int64_t{1} << (bits - 1));
    *hi = (int64_t{1} << (bits - 1)) - 1;
  } else {
    *lo = 0;
    *hi = (int64_t{1} << bits) - 1;
  }
}

// Reads width bytes at off as little-endian; for signed fields narrower than 8 bytes the top bit
// of the last byte is copied into all higher bits, so bytes FF FF at width 2 read as -1 rather
// than 65535.
int64_t ReadInt(std::string_view b, size_t off, size_t width, bool is_signed) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    v |= static_cast<uint64_t>(static_cast<unsigned char>(b[off + i])) << (8 * i);
  }
  if (is_signed && width < 8 && (v >> (width * 8 - 1)) != 0) {
    v |= ~uint64_t{0} << (width * 8);
  }
  return static_cast<int64_t>(v);
}

// The text runs to the first NUL or to the field's end.
std::string ReadText(std::string_view b, size_t off, size_t width) {
  size_t n = 0;
  while (n < width && b[off + n] != 0) ++n;
  // A text filling its field without a NUL is shown without its last
  // character; that byte survives in the raw table.
  if (n == width) --n;
  return std::string(b.substr(off, n));
}

// Names for the one-byte link flag values, used both to encode the Flags lists in Links and to
// print them back.
constexpr Name kLinkFlags[] = {{"manager", EchoRecord::kLinkManager},
                               {"uplink", EchoRecord::kLinkUplink},
                               {"may-send", EchoRecord::kLinkMaySend}};

// Fills one EncodedRecord from one TOML table; every problem is added to the diagnostics and
// counted, and encoding goes on, so a single run reports all of a table's errors.
class Encoder {
 public:
  Encoder(const Schema& schema, const Place& place, Diagnostics* diag, EncodedRecord* out)
      : schema_(schema), place_(place), diag_(diag), out_(out) {}

  // Order matters: the record starts all zero with no byte owned, fields are written in the
  // table's key order, and the raw table is applied last, after every field has marked its bytes,
  // so raw bytes never overwrite a given field.
  void Run(const toml::table& table) {
    out_->bytes.assign(schema_.size, '\0');
    out_->owned.assign(schema_.size, false);
    out_->line = LineOf(table);
    const toml::node* raw = nullptr;
    for (auto&& [key, node] : table) {
      const std::string k(key.str());
      // Each key's line is kept in out_->lines, raw and unknown keys included.
      out_->lines[k] = LineOf(node);
      if (k == "raw") {
        raw = &node;
        continue;
      }
      const Field* f = FindField(k);
      if (f == nullptr) {
        // GroupAccessValues is not a field of its own; EncodeGroups reads it from the same table,
        // so the key is accepted here only when the schema has a groups field.
        if (k == "GroupAccessValues" && HasKind(Kind::kGroups)) continue;
        Error(node, k, "unknown field");
        continue;
      }
      EncodeField(*f, node, table);
    }
    // Required fields are checked after the loop, so a missing one is reported once, at the
    // table's own line.
    for (const Field& f : schema_.fields) {
      if (!f.required) continue;
      const toml::node* n = table.get(f.key);
      if (n == nullptr) {
        Error(out_->line, f.key, "missing (it must be given)");
      } else if (f.kind == Kind::kAddressArray) {
        const toml::array* a = n->as_array();
        const auto* first = a != nullptr && !a->empty() ? a->get(0)->as_string() : nullptr;
        if (a != nullptr && (a->empty() || (first != nullptr && first->get().empty()))) {
          Error(*n, f.key, "the first entry (the main address) must not be empty");
        }
      }
    }
    if (raw != nullptr) ApplyRaw(*raw);
  }

  bool ok() const { return errors_ == 0; }

 private:
  // Linear search over the schema's fields; keys compare exactly, case included.
  const Field* FindField(const std::string& key) const {
    for (const Field& f : schema_.fields) {
      if (key == f.key) return &f;
    }
    return nullptr;
  }
  bool HasKind(Kind k) const {
    for (const Field& f : schema_.fields) {
      if (f.kind == k) return true;
    }
    return false;
  }

  // Every error goes through here, so errors_ is the count that ok() checks.
  void Error(int line, std::string_view field, std::string message) {
    ++errors_;
    diag_->push_back(
        Diagnostic{place_.file, line, place_.where, std::string(field), std::move(message)});
  }
  void Error(const toml::node& node, std::string_view field, std::string message) {
    Error(LineOf(node), field, std::move(message));
  }

  // Owned bytes are those a given field set; ApplyRaw skips them and RawLines emits no entry for
  // them.
  void Own(size_t off, size_t n) {
    for (size_t i = 0; i < n; ++i) out_->owned[off + i] = true;
  }
  // Little-endian; callers range-check v first, so the bytes dropped beyond width hold nothing but
  // its sign.
  void PutInt(size_t off, size_t width, int64_t v) {
    for (size_t i = 0; i < width; ++i) {
      out_->bytes[off + i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
    }
    Own(off, width);
  }
  MutBytes Bytes() {
    return MutBytes(reinterpret_cast<uint8_t*>(out_->bytes.data()), out_->bytes.size());
  }

  // A text value: its characters are owned, the NUL and the slack are not.
  bool PutTextValue(const toml::node& node, std::string_view key, size_t off, size_t width,
                    bool address) {
    const auto* s = node.as_string();
    if (s == nullptr) {
      Error(node, key, "must be a text in quotes");
      return false;
    }
    std::string bytes, why;
    if (!Utf8ToRecordText(s->get(), &bytes, &why)) {
      Error(node, key, why);
      return false;
    }
    // The field keeps a terminating NUL, so a width of 13 holds at most 12 bytes; the limit counts
    // bytes after conversion from UTF-8.
    if (bytes.size() >= width) {
      Error(node, key,
            "text too long (" + std::to_string(bytes.size()) + " characters, at most " +
                std::to_string(width - 1) + ")");
      return false;
    }
    // An empty address is allowed and stays zero bytes; only non-empty text must parse as
    // zone:net/node or zone:net/node.point.
    if (address && !bytes.empty() && !ParseStrictAddress(bytes, nullptr)) {
      Error(node, key, "'" + s->get() + "' is not a network address (zone:net/node or zone:net/node.point)");
      return false;
    }
    for (size_t i = 0; i < bytes.size(); ++i) out_->bytes[off + i] = bytes[i];
    out_->bytes[off + bytes.size()] = '\0';
    Own(off, bytes.size());
    return true;
  }

  bool IntValue(const toml::node& node, std::string_view key, size_t width, bool is_signed,
                std::span<const Name> names, int64_t* v) {
    // A value is an integer or, when the field has names, one of them regardless of case; a name's
    // value still passes the range check below.
    if (const auto* i = node.as_integer()) {
      *v = i->get();
    } else if (const auto* s = node.as_string(); s != nullptr && !names.empty()) {
      bool found = false;
      for (const Name& n : names) {
        if (EqualsNoCase(s->get(), n.name)) {
          *v = n.value;
          found = true;
          break;
        }
      }
      if (!found) {
        Error(node, key, "unknown value '" + s->get() + "' (known: " + NameList(names) + ")");
        return false;
      }
    } else {
      Error(node, key, names.empty() ? "must be a number"
                                     : "must be a number or one of: " + NameList(names));
      return false;
    }
    int64_t lo, hi;
    Range(width, is_signed, &lo, &hi);
    // E.g. 300 for a 1-byte unsigned field is reported as out of range (0 to 255).
    if (*v < lo || *v > hi) {
      Error(node, key,
            "value " + std::to_string(*v) + " out of range (" + std::to_string(lo) + " to " +
                std::to_string(hi) + ")");
      return false;
    }
    return true;
  }

  // Flags take either a whole integer, range-checked as unsigned, or a list whose entries are
  // OR-ed together: a known name, or a hex bit value in quotes.
  bool FlagsValue(const toml::node& node, std::string_view key, size_t width,
                  std::span<const Name> names, int64_t* v) {
    int64_t lo, hi;
    Range(width, false, &lo, &hi);
    if (const auto* i = node.as_integer()) {
      *v = i->get();
      if (*v < lo || *v > hi) {
        Error(node, key, "value " + std::to_string(*v) + " out of range (0 to " +
                             std::to_string(hi) + ")");
        return false;
      }
      return true;
    }
    const auto* a = node.as_array();
    if (a == nullptr) {
      Error(node, key, "must be a list of flag names, e.g. [" +
                           (names.empty() ? std::string() : "'" + std::string(names[0].name) + "'") +
                           "]");
      return false;
    }
    *v = 0;
    bool good = true;
    // Each bad entry is reported and the loop goes on, so all bad names in a list show up at once.
    for (const toml::node& e : *a) {
      const auto* s = e.as_string();
      if (s == nullptr) {
        Error(e, key, "flags are names in quotes");
        good = false;
        continue;
      }
      const std::string& name = s->get();
      bool found = false;
      for (const Name& n : names) {
        if (EqualsNoCase(name, n.name)) {
          *v |= n.value;
          found = true;
          break;
        }
      }
      // Hex entries are read big-endian as written: "0x100" is padded to "0100", giving bytes 01
      // 00 and bits 0x100; more than width*2 digits is an error, so a 1-byte field takes at most
      // "0xFF".
      if (!found && name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        std::string digits = name.substr(2), bytes;
        if (digits.size() % 2 != 0) digits = "0" + digits;
        if (digits.size() <= width * 2 && FromHex(digits, &bytes)) {
          int64_t bits = 0;
          for (char c : bytes) bits = (bits << 8) | static_cast<unsigned char>(c);
          *v |= bits;
          found = true;
        }
      }
      if (!found) {
        Error(e, key, "unknown flag '" + name + "' (known: " + NameList(names) +
                          ", or a bit value such as '0x1000')");
        good = false;
      }
    }
    return good;
  }

  // Dispatches on the field's kind; each branch reports its own errors and writes nothing for a
  // value it rejects.
  void EncodeField(const Field& f, const toml::node& node, const toml::table& table) {
    switch (f.kind) {
      case Kind::kText:
      case Kind::kAddress:
        PutTextValue(node, f.key, f.off, f.width, f.kind == Kind::kAddress);
        return;
      case Kind::kTextArray:
      case Kind::kAddressArray: {
        const auto* a = node.as_array();
        if (a == nullptr) {
          Error(node, f.key, "must be a list of texts");
          return;
        }
        // Too many entries rejects the whole list; entries past those given stay zero.
        if (a->size() > f.count) {
          Error(node, f.key, "at most " + std::to_string(f.count) + " entries");
          return;
        }
        size_t i = 0;
        // Each entry's key carries its index, e.g. "Command[2]", so a diagnostic names the bad
        // entry; entry i goes at f.off + i * f.width.
        for (const toml::node& e : *a) {
          PutTextValue(e, std::string(f.key) + "[" + std::to_string(i) + "]", f.off + i * f.width,
                       f.width, f.kind == Kind::kAddressArray);
          ++i;
        }
        return;
      }
      case Kind::kInt: {
        int64_t v;
        if (IntValue(node, f.key, f.width, f.is_signed, f.names, &v)) PutInt(f.off, f.width, v);
        return;
      }
      case Kind::kIntArray: {
        const auto* a = node.as_array();
        if (a == nullptr) {
          Error(node, f.key, "must be a list of numbers");
          return;
        }
        if (a->size() > f.count) {
          Error(node, f.key, "at most " + std::to_string(f.count) + " entries");
          return;
        }
        // The whole array is owned, not only the given entries, so a list shorter than count pins
        // the remaining slots to zero and raw cannot set them.
        Own(f.off, f.count * f.width);
        size_t i = 0;
        for (const toml::node& e : *a) {
          int64_t v;
          if (IntValue(e, f.key, f.width, f.is_signed, {}, &v)) PutInt(f.off + i * f.width, f.width, v);
          ++i;
        }
        return;
      }
      case Kind::kYesNo: {
        // true and false store the bytes 'Y' and 'N'; an integer 0 to 255 stores that byte as is,
        // which is how a dump shows any other byte.
        if (const auto* b = node.as_boolean()) {
          PutInt(f.off, 1, b->get() ? 'Y' : 'N');
          return;
        }
        int64_t v;
        if (node.is_integer()) {
          if (IntValue(node, f.key, 1, false, {}, &v)) PutInt(f.off, 1, v);
          return;
        }
        Error(node, f.key, "must be true or false");
        return;
      }
      case Kind::kFlags: {
        int64_t v;
        if (FlagsValue(node, f.key, f.width, f.names, &v)) PutInt(f.off, f.width, v);
        return;
      }
      case Kind::kGroups:
        EncodeGroups(f, node, table);
        return;
      case Kind::kLinks:
        EncodeLinks(f, node);
        return;
    }
  }

  // One byte per group number at f.off + group; all f.count bytes are owned, each listed group
  // gets 1 and unlisted ones stay 0.
  void EncodeGroups(const Field& f, const toml::node& node, const toml::table& table) {
    const auto* a = node.as_array();
    if (a == nullptr) {
      Error(node, f.key, "must be a list of group numbers (0 to 255)");
      return;
    }
    Own(f.off, f.count);
    std::set<int64_t> groups;
    for (const toml::node& e : *a) {
      int64_t g;
      if (!IntValue(e, f.key, 1, false, {}, &g)) continue;
      // A repeated group is reported and skipped, leaving its byte as set the first time.
      if (!groups.insert(g).second) {
        Error(e, f.key, "group " + std::to_string(g) + " is listed twice");
        continue;
      }
      out_->bytes[f.off + static_cast<size_t>(g)] = 1;
    }
    // Groups whose access byte is another non-zero value than 1.
    const toml::node* values = table.get("GroupAccessValues");
    if (values == nullptr) return;
    const auto* t = values->as_table();
    if (t == nullptr) {
      Error(*values, "GroupAccessValues", "must be a table: group = value");
      return;
    }
    // Example: GroupAccess = [3, 7] with GroupAccessValues = { 7 = 2 } stores 1 for group 3 and 2
    // for group 7.
    for (auto&& [key, v] : *t) {
      const std::string k(key.str());
      int64_t g = -1;
      // Keys must be one to three decimal digits, which also keeps std::stoi from throwing;
      // anything else leaves g at -1 and is reported like an unlisted group.
      if (!k.empty() && k.size() <= 3 && k.find_first_not_of("0123456789") == std::string::npos) {
        g = std::stoi(k);
      }
      if (g < 0 || g > 255 || groups.count(g) == 0) {
        Error(v, "GroupAccessValues", "'" + k + "' is not a group listed in GroupAccess");
        continue;
      }
      int64_t byte;
      if (!IntValue(v, "GroupAccessValues", 1, false, {}, &byte)) continue;
      // 0 is refused because a zero byte reads back as the group not being listed.
      if (byte == 0) {
        Error(v, "GroupAccessValues", "a listed group's value must not be 0");
        continue;
      }
      out_->bytes[f.off + static_cast<size_t>(g)] = static_cast<char>(byte);
    }
  }

  // Each link takes a slot; without Slot it takes the one after the previous link's slot, starting
  // at 0. Example: links A, B with Slot = 5, and C land in slots 0, 5 and 6.
  void EncodeLinks(const Field& f, const toml::node& node) {
    const auto* a = node.as_array();
    if (a == nullptr) {
      Error(node, f.key, "must be a list of { Node = 'zone:net/node', Flags = [...] }");
      return;
    }
    std::set<int64_t> slots;
    std::set<std::string> seen;
    int64_t next = 0;
    for (const toml::node& e : *a) {
      const auto* t = e.as_table();
      if (t == nullptr) {
        Error(e, f.key, "each link is { Node = 'zone:net/node', Flags = [...] }");
        continue;
      }
      int64_t slot = next;
      int64_t flags = 0;
      FidoNode addr;
      bool good = true, have_node = false;
      // All keys of a link are checked and each bad one reported before the link is dropped.
      for (auto&& [key, v] : *t) {
        const std::string k(key.str());
        if (k == "Node") {
          const auto* s = v.as_string();
          if (s == nullptr || !ParseStrictAddress(s->get(), &addr)) {
            Error(v, "Links", "'" + (s ? s->get() : std::string("?")) +
                                  "' is not a network address (zone:net/node or zone:net/node.point)");
            good = false;
          }
          have_node = true;
        } else if (k == "Flags") {
          good = FlagsValue(v, "Links", 1, kLinkFlags, &flags) && good;
        } else if (k == "Slot") {
          good = IntValue(v, "Links", 2, false, {}, &slot) && good;
          // IntValue bounds Slot only to two bytes; this limits it to the record's link slots.
          if (good && slot >= static_cast<int64_t>(EchoRecord::kLinkCount)) {
            Error(v, "Links", "slot " + std::to_string(slot) + " out of range (0 to " +
                                  std::to_string(EchoRecord::kLinkCount - 1) + ")");
            good = false;
          }
        } else {
          Error(v, "Links", "unknown link field '" + k + "' (known: Node, Flags, Slot)");
          good = false;
        }
      }
      if (!have_node) {
        Error(e, "Links", "a link needs Node = 'zone:net/node'");
        good = false;
      }
      // next advances even for a rejected link, so a bad entry does not shift the slots of the
      // links after it.
      next = slot + 1;
      if (!good) continue;
      // Catches an implicit slot running past the last one, e.g. a link following one placed in
      // the last slot.
      if (slot >= static_cast<int64_t>(EchoRecord::kLinkCount)) {
        Error(e, "Links", "more than " + std::to_string(EchoRecord::kLinkCount) + " link slots");
        continue;
      }
      if (!slots.insert(slot).second) {
        Error(e, "Links", "slot " + std::to_string(slot) + " is used twice");
        continue;
      }
      // Duplicates compare by the address's text form, so the same node in two slots is refused.
      if (!seen.insert(addr.text()).second) {
        Error(e, "Links", addr.text() + " is linked twice");
        continue;
      }
      const size_t i = static_cast<size_t>(slot);
      // The link fields are parallel arrays indexed by slot: 2 bytes per slot for zone, net, node
      // and point, 1 byte for flags.
      PutInt(EchoRecord::kLinkZoneOff + 2 * i, 2, addr.zone());
      PutInt(EchoRecord::kLinkNetOff + 2 * i, 2, addr.net());
      PutInt(EchoRecord::kLinkNodeOff + 2 * i, 2, addr.node());
      // A point of 0 leaves its bytes to the raw table: a stored -1 reads
      // as 0 and so keeps its meaning.
      if (addr.point() != 0) PutInt(EchoRecord::kLinkPointOff + 2 * i, 2, addr.point());
      PutInt(EchoRecord::kLinkFlagsOff + i, 1, flags);
      // Each accepted address is recorded with its line in out_->links.
      out_->links.push_back(LinkRef{addr.text(), LineOf(e)});
    }
  }

  // Keys are decimal byte offsets of up to six digits and values hex texts; the digit and length
  // checks keep std::stoul from throwing. E.g. raw = { 40 = '0102' } puts 01 at 40 and 02 at 41
  // unless a field owns them.
  void ApplyRaw(const toml::node& node) {
    const auto* t = node.as_table();
    if (t == nullptr) {
      Error(node, "raw", "must be a table of offset = 'hex bytes'");
      return;
    }
    for (auto&& [key, v] : *t) {
      const std::string k(key.str());
      size_t off = 0;
      bool good = !k.empty() && k.size() <= 6 && k.find_first_not_of("0123456789") == std::string::npos;
      if (good) off = static_cast<size_t>(std::stoul(k));
      const auto* s = v.as_string();
      std::string bytes;
      if (!good || s == nullptr || !FromHex(s->get(), &bytes)) {
        Error(v, "raw", "'" + k + "' must be a byte offset with a text of hex digits");
        continue;
      }
      if (off + bytes.size() > schema_.size) {
        Error(v, "raw", "bytes at " + k + " run past the record's " + std::to_string(schema_.size) +
                            " bytes");
        continue;
      }
      // Owned bytes are skipped without an error, so a raw entry overlapping a given field changes
      // only the bytes around it.
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (!out_->owned[off + i]) out_->bytes[off + i] = bytes[i];
      }
    }
  }

  const Schema& schema_;
  const Place& place_;
  Diagnostics* diag_;
  EncodedRecord* out_;
  int errors_ = 0;
};

// Prints a value's name when the field has one, so the value comes back in a form IntValue
// accepts.
std::string IntText(int64_t v, std::span<const Name> names) {
  for (const Name& n : names) {
    if (n.value == v) return TomlQuote(n.name);
  }
  return std::to_string(v);
}

// Known names whose bits are all set are listed and their bits cleared; what remains becomes one
// quoted hex value that FlagsValue accepts again. Example: names worth 1 and 2 with v = 0x1003
// give both names, then '0x1000'.
std::string FlagsText(uint64_t v, std::span<const Name> names) {
  std::string s = "[";
  auto add = [&](std::string item) {
    if (s.size() > 1) s += ", ";
    s += item;
  };
  for (const Name& n : names) {
    if ((v & static_cast<uint64_t>(n.value)) == static_cast<uint64_t>(n.value)) {
      add(TomlQuote(n.name));
      v &= ~static_cast<uint64_t>(n.value);
    }
  }
  if (v != 0) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "'0x%" PRIX64 "'", v);
    add(buf);
  }
  return s + "]";
}

}  // namespace

// False means at least one diagnostic was added; out then holds a partly encoded record.
bool EncodeRecord(const Schema& schema, const toml::table& table, const Place& place,
                  Diagnostics* diag, EncodedRecord* out) {
  Encoder e(schema, place, diag, out);
  e.Run(table);
  return e.ok();
}

// Produces one key = value line per field, in schema order; b must hold the whole record.
std::string DecodeRecordFields(const Schema& schema, std::string_view b) {
  std::string out;
  auto line = [&](const char* key, const std::string& value) {
    out += key;
    out += " = ";
    out += value;
    out += '\n';
  };
  for (const Field& f : schema.fields) {
    switch (f.kind) {
      case Kind::kText:
      case Kind::kAddress: {
        std::string t = ReadText(b, f.off, f.width);
        // Empty texts and zero numbers are left out unless the field is required, because the
        // encoder's zero fill gives them back anyway.
        if (!t.empty() || f.required) line(f.key, TomlQuote(t));
        break;
      }
      case Kind::kTextArray:
      case Kind::kAddressArray: {
        // Entries are printed up to the last non-empty one; an empty entry before it is kept as ''
        // so later entries keep their index.
        size_t last = 0;
        for (size_t i = 0; i < f.count; ++i) {
          if (b[f.off + i * f.width] != 0) last = i + 1;
        }
        if (last == 0 && !f.required) break;
        std::string v = "[";
        for (size_t i = 0; i < last; ++i) {
          if (i > 0) v += ", ";
          v += TomlQuote(ReadText(b, f.off + i * f.width, f.width));
        }
        line(f.key, v + "]");
        break;
      }
      case Kind::kInt: {
        int64_t v = ReadInt(b, f.off, f.width, f.is_signed);
        if (v != 0 || f.required) line(f.key, IntText(v, f.names));
        break;
      }
      case Kind::kIntArray: {
        size_t last = 0;
        for (size_t i = 0; i < f.count; ++i) {
          if (ReadInt(b, f.off + i * f.width, f.width, f.is_signed) != 0) last = i + 1;
        }
        // An all-zero int array is left out even when the field is required.
        if (last == 0) break;
        std::string v = "[";
        for (size_t i = 0; i < last; ++i) {
          if (i > 0) v += ", ";
          v += std::to_string(ReadInt(b, f.off + i * f.width, f.width, f.is_signed));
        }
        line(f.key, v + "]");
        break;
      }
      // Mirrors the kYesNo encoder: 'Y' and 'N' become true and false, another non-zero byte is
      // printed as its number, and 0 is left out.
      case Kind::kYesNo: {
        int64_t v = ReadInt(b, f.off, 1, false);
        if (v == 'Y') line(f.key, "true");
        else if (v == 'N') line(f.key, "false");
        else if (v != 0) line(f.key, std::to_string(v));
        break;
      }
      case Kind::kFlags: {
        int64_t v = ReadInt(b, f.off, f.width, false);
        if (v != 0) line(f.key, FlagsText(static_cast<uint64_t>(v), f.names));
        break;
      }
      // GroupAccess lists every group with a non-zero byte; bytes other than 1 also go into
      // GroupAccessValues, the form EncodeGroups takes back.
      case Kind::kGroups: {
        std::string list, values;
        for (size_t g = 0; g < f.count; ++g) {
          auto v = static_cast<unsigned char>(b[f.off + g]);
          if (v == 0) continue;
          list += (list.empty() ? "" : ", ") + std::to_string(g);
          if (v != 1) values += (values.empty() ? "" : ", ") + std::to_string(g) + " = " + std::to_string(v);
        }
        if (!list.empty()) line(f.key, "[" + list + "]");
        if (!values.empty()) line("GroupAccessValues", "{ " + values + " }");
        break;
      }
      case Kind::kLinks: {
        EchoRecord rec;
        // Copies the first EchoRecord::kSize bytes so that the EchoRecord accessors can read the
        // links.
        std::copy(b.begin(), b.begin() + EchoRecord::kSize, rec.raw.begin());
        std::string links;
        int64_t next = 0;
        for (size_t i = 0; i < EchoRecord::kLinkCount; ++i) {
          if (!rec.LinkUsed(i)) continue;
          // A negative stored point is printed as 0; the encoder then leaves those bytes to the
          // raw table, where the stored value survives.
          int16_t point = rec.StoredLinkPoint(i);
          FidoNode a(rec.LinkZone(i), rec.LinkNet(i), rec.LinkNode(i), point < 0 ? 0 : point, true);
          links += "  { Node = " + TomlQuote(a.text());
          if (rec.LinkFlags(i) != 0) {
            links += ", Flags = " + FlagsText(rec.LinkFlags(i), kLinkFlags);
          }
          // Slot is written only when the slot does not follow the previous link's, matching the
          // encoder's default; used slots 0, 1 and 4 give Slot = 4 on the third link only.
          if (static_cast<int64_t>(i) != next) links += ", Slot = " + std::to_string(i);
          links += " },\n";
          next = static_cast<int64_t>(i) + 1;
        }
        if (!links.empty()) line(f.key, "[\n" + links + "]");
        break;
      }
    }
  }
  return out;
}

// Emits the raw lines that turn the re-encoded record back into original: each unowned byte where
// the two differ falls into an entry, and owned bytes are never listed. Both are indexed with the
// same positions, so they must be the same size.
std::string RawLines(std::string_view original, const EncodedRecord& encoded) {
  std::string out;
  const size_t n = original.size();
  size_t i = 0;
  while (i < n) {
    if (encoded.owned[i] || original[i] == encoded.bytes[i]) {
      ++i;
      continue;
    }
    // A run of differing unowned bytes; short stretches of equal unowned
    // bytes inside it are taken along to keep the table short.
    size_t end = i + 1, last = i + 1;
    // A run extends over unowned bytes, bridging stretches of up to 8 equal bytes, and ends at an
    // owned byte. Example: differences only at 10 and 15 give one entry at 10 holding the six
    // original bytes 10 to 15.
    while (end < n && !encoded.owned[end] && end - last <= 8) {
      if (original[end] != encoded.bytes[end]) last = end + 1;
      ++end;
    }
    out += std::to_string(i) + " = '" + ToHex(original.substr(i, last - i)) + "'\n";
    // The equal bytes scanned past the last difference are not included; the scan resumes right
    // after that difference.
    i = last;
  }
  return out;
}

}  // namespace kv::setup
