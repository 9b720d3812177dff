#include "tic/tic_reader.h"

#include <strings.h>

#include <cctype>
#include <vector>

#include "filebase/kvtxt.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "records/echo_record.h"
#include "records/fido_node.h"
#include "run/run_context.h"
#include "support/text.h"

namespace kv {

namespace {

enum class Keyword { kArea, kFile, kOrigin, kFrom, kTo, kCrc, kReplaces, kMagic,
                     kSeenby, kDesc, kLdesc, kPw, kOther };

// In the order a line is tested against them.
constexpr struct {
  std::string_view word;
  Keyword kind;
} kKeywords[] = {
    {"Area", Keyword::kArea},         {"File", Keyword::kFile},
    {"Origin", Keyword::kOrigin},     {"From", Keyword::kFrom},
    {"To", Keyword::kTo},             {"CRC", Keyword::kCrc},
    {"Replaces", Keyword::kReplaces}, {"Magic", Keyword::kMagic},
    {"Seenby", Keyword::kSeenby},     {"Desc", Keyword::kDesc},
    {"Ldesc", Keyword::kLdesc},       {"Pw", Keyword::kPw},
};

Keyword Classify(std::string_view word) {
  for (const auto& k : kKeywords) {
    if (word.size() == k.word.size() &&
        strncasecmp(word.data(), k.word.data(), word.size()) == 0) {
      return k.kind;
    }
  }
  return Keyword::kOther;
}

// One line split at blanks: the keyword, where it ends, and the value (the
// second word, whole: a long value must be seen to be refused, not cut).
struct Words {
  std::string_view keyword;
  size_t keyword_end = 0;
  std::string_view value;
};

bool SplitWords(std::string_view line, Words* w) {
  size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  size_t e = line.find(' ', i);
  if (e == std::string_view::npos) return false;
  w->keyword = line.substr(i, e - i);
  w->keyword_end = e;
  size_t v = line.find_first_not_of(' ', e);
  if (v == std::string_view::npos) return false;
  size_t ve = line.find(' ', v);
  w->value = line.substr(v, ve == std::string_view::npos ? std::string_view::npos : ve - v);
  return true;
}


// Address text of a link slot, as the address class prints it; a negative
// point counts as 0.
std::string LinkText(const EchoRecord& echo, size_t slot) {
  return FidoNode::Checked(echo.LinkZone(slot), echo.LinkNet(slot), echo.LinkNode(slot),
                           echo.StoredLinkPoint(slot))
      .text();
}

class LineReader {
 public:
  LineReader(TicRecord* tic, KvTxt* desc, const EchoLookup& lookup)
      : tic_(tic), desc_(desc), lookup_(lookup) {}

  // False when the TIC is unusable; the reason is in error_.
  bool Line(std::string_view line);
  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string reason) {
    error_ = std::move(reason);
    return false;
  }
  // A value for a field of `width` bytes (terminator included).
  bool Fits(std::string_view keyword, std::string_view value, size_t width) {
    if (value.size() < width) return true;
    return Fail(std::string(keyword) + " value longer than " + std::to_string(width - 1) +
                " characters");
  }
  // A value that becomes a tag, an address or a name: control characters
  // would be stored, forwarded and shown (the value is never repeated).
  bool FitsText(std::string_view keyword, std::string_view value, size_t width) {
    if (!Fits(keyword, value, width)) return false;
    for (unsigned char c : value) {
      if (c < 32 || c == 127) return Fail(std::string(keyword) + " value holds a control character");
    }
    return true;
  }
  // File, Replaces and Magic come from outside and become file names.
  bool PlainName(std::string_view keyword, std::string_view value, size_t width) {
    if (!FitsText(keyword, value, width)) return false;
    if (IsValid83Name(value)) return true;
    return Fail(std::string(keyword) + " " + std::string(value) + " is not a plain 8.3 name");
  }
  // The text after the keyword and one separator character.
  static std::string_view Rest(std::string_view line, const Words& w) {
    size_t at = w.keyword_end + 1;
    return at < line.size() ? line.substr(at) : std::string_view();
  }

  TicRecord* tic_;
  KvTxt* desc_;
  const EchoLookup& lookup_;
  const EchoRecord* echo_ = nullptr;
  bool area_seen_ = false;
  bool ldesc_seen_ = false;
  std::string error_;
};

bool LineReader::Line(std::string_view line) {
  // A NUL ends the text of a line, as it would for a C string.
  line = line.substr(0, line.find('\0'));
  Words w;
  if (!SplitWords(line, &w)) return true;
  std::string_view v = w.value;
  switch (Classify(w.keyword)) {
    case Keyword::kArea: {
      if (area_seen_) return true;  // only the first Area line counts
      area_seen_ = true;
      if (!FitsText("Area", v, TicRecord::kAreaTagWidth)) return false;
      std::string tag = UpperAscii(v);
      tic_->SetAreaTag(tag);
      if (lookup_) echo_ = lookup_(tag);
      return true;
    }
    case Keyword::kFile: {
      if (!PlainName("File", v, TicRecord::kFileNameWidth)) return false;
      std::string name = UpperAscii(v);
      tic_->SetFileName(name);
      tic_->SetFinalName(name);
      return true;
    }
    case Keyword::kOrigin:
      return FitsText("Origin", v, TicRecord::kOriginAddrWidth) && tic_->SetOriginAddr(v);
    case Keyword::kFrom:
      return FitsText("From", v, TicRecord::kFromAddrWidth) && tic_->SetFromAddr(v);
    case Keyword::kTo:
      return FitsText("To", v, TicRecord::kToAddrWidth) && tic_->SetToAddr(v);
    case Keyword::kCrc:
      return FitsText("CRC", v, TicRecord::kCrcTextWidth) && tic_->SetCrcText(v);
    case Keyword::kReplaces:
      return PlainName("Replaces", v, TicRecord::kReplacesNameWidth) &&
             tic_->SetReplacesName(UpperAscii(v));
    case Keyword::kMagic:
      return PlainName("Magic", v, TicRecord::kMagicNameWidth) &&
             tic_->SetMagicName(UpperAscii(v));
    case Keyword::kSeenby: {
      if (echo_ == nullptr) return true;  // no echo loaded yet: nothing to exclude
      std::string seen = StripControlChars(v);
      for (size_t slot = 0; slot < TicRecord::kLinkSlots; ++slot) {
        if ((echo_->LinkFlags(slot) & EchoRecord::kLinkManager) == 0) continue;
        if (LinkText(*echo_, slot) == seen) tic_->seenby_excluded.set(slot);
      }
      return true;
    }
    case Keyword::kDesc: {
      if (ldesc_seen_) return true;
      std::string text = StripControlChars(Rest(line, w));
      if (text.size() <= TicReader::kDescWidth) {
        desc_->AddLine(text);
      } else {
        desc_->AddText(text, false, TicReader::kDescWidth);
      }
      return true;
    }
    case Keyword::kLdesc:
      if (!ldesc_seen_) {
        ldesc_seen_ = true;
        desc_->Clear();  // Ldesc replaces what Desc lines gave
      }
      desc_->AddLine(StripControlChars(Rest(line, w)));
      return true;
    case Keyword::kPw:
      // The value is a password: the refusal never shows it.
      return FitsText("Pw", v, TicRecord::kPasswordWidth) && tic_->SetPassword(v);
    case Keyword::kOther:
      return true;
  }
  return true;
}

}  // namespace

Status TicReader::Read(const std::string& host_path, std::string_view tic_path,
                       const EchoLookup& lookup, TicFile* out) {
  *out = TicFile();
  TicRecord* tic = &out->tic;
  tic->SetTicPath(tic_path);
  std::string data;
  Status s = ctx_.env->ReadFileToString(host_path, &data);
  if (!s.ok()) return s;
  // The description is wrapped as the file base stores it.
  KvTxt desc_buffer(nullptr, std::string());
  KvTxt* desc = &desc_buffer;

  std::vector<std::string> lines;
  SplitDosLines(data, kLineLimit, -1, &lines);

  LineReader reader(tic, desc, lookup);
  for (const std::string& line : lines) {
    if (reader.Line(line)) continue;
    std::string name = tic->TicPath().empty() ? host_path : tic->TicPath();
    ctx_.Log("Error     : Unusable TIC " + name + ", " + reader.error(), '!');
    return Status::Invalid(reader.error());
  }
  out->desc = desc_buffer.lines();
  return Status::OK();
}

}  // namespace kv
