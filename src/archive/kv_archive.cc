/*
 * Holds the archiver table, its recognition of archives by signature, and a separate fixed
 * recognition. BuiltInArchivers turns the entries below into ArchiverRecords; LoadTable reads
 * ARCHIVER.DAT instead when it exists. SetRecords keeps either table sorted by type name, so
 * FindType and Detect see the records in that order. Detect reads the head of a file and returns
 * the first record whose signature matches it, while TypeOfBytes applies its own byte rules
 * without the table. ArchiveCommand::Expand fills in a template's macros and refuses values that
 * are too long or hold blanks or control characters.
 */
#include "archive/kv_archive.h"

#include <algorithm>
#include <initializer_list>
#include <memory>

namespace kv {
namespace {

// Detect reads this many bytes from the start of a file; a signature that reaches past them never
// matches.
constexpr size_t kDetectBytes = 90;

struct BuiltIn {
  const char* name;
  // Slots 0, 1, 3, 4, 5, 6; nullptr = no command.
  const char* slot[6];
  // Written into the record's signature array in order; the first zero entry ends a signature, so
  // an empty list would leave the type undetectable.
  std::initializer_list<uint16_t> signature;
  uint16_t sig_offset;
  uint8_t flags;
};

const BuiltIn kBuiltIn[] = {
    {"ZIP",
     {"PKUNZIP.EXE -o -d %F %D", "PKUNZIP.EXE -o %F %D", "COMMAND.COM /C PKZIP.EXE -k -z %F <%C",
      "PKZIP.EXE -u -r %F %D\\*.*", "PKZIP.EXE -a %F @%A", "PKZIP.EXE -d %F %S"},
     {80, 75, 3, 4},
     0,
     1},
    {"ARJ",
     {"ARJ.EXE x -r -y %F %D", "ARJ.EXE x -y %F %D", "COMMAND.COM /C ARJ.EXE c %F -z%C",
      "ARJ.EXE a -r -e %F %D\\*.*", "ARJ.EXE a -e -y %F !%A", "ARJ.EXE d -y %F !%S"},
     {96, 234},
     0,
     1},
    {"ARC",
     {"ARC.EXE -x %F %D", nullptr, nullptr, "ARC.EXE a %F %D\\*.*", "ARC.EXE -a %F @%A",
      "ARC.EXE -d %F %S"},
     {26, 8},
     0,
     0},
    {"ZOO",
     {"ZOO.EXE e %F %D", "ZOO.EXE e // %F %D", "COMMAND.COM /C ZOO.EXE -c %F %C",
      "ZOO.EXE a %F %D\\*.*", "ZOO.EXE -a %F @%A", "ZOO.EXE -D %F %S"},
     {90, 79, 79},
     0,
     1},
    {"PAK",
     {"PKPAK.EXE -x %F %D", nullptr, "COMMAND.COM /C PKPAK.EXE -x %F<%C",
      "PKPAK.EXE -a %F %D\\*.*", "PKPAK.EXE -a %F @%A", "PKPAK.EXE -d %F @%S"},
     {26, 8},
     0,
     0},
    {"RAR",
     {"RAR.EXE e -std -r %F %D", "RAR.EXE e -std %F %D", "COMMAND.COM /C RAR.EXE c -std %F =%C",
      "RAR.EXE a -std -epl %F %D\\*.*", "RAR.EXE a -std %F @%A", "RAR.EXE d -std %F @%S"},
     {82, 97, 114, 33},
     0,
     1},
    {"LHA",
     {"LHA.EXE e /m /f %F %D\\", "LHA.EXE e /m /f /p %F %D\\", nullptr,
      "LHA.EXE u /m /f /p /r %F %D\\*.*", "LHA.EXE a /m /f %F %A", "LHA.EXE d /m /f %F %S"},
     {45, 108, 104, 53, 45},
     2,
     1},
};

// The record slot for each position of BuiltIn::slot; slot 2 is never filled from the built-in
// table.
constexpr size_t kBuiltInSlots[6] = {0, 1, 3, 4, 5, 6};

bool HasBadChar(std::string_view v) {
  for (unsigned char c : v) {
    // Bytes of 128 and above pass because the value is read as unsigned char, and an empty value
    // passes as well.
    if (c <= ' ' || c == 127) return true;
  }
  return false;
}

}  // namespace

Status ArchiveCommand::Expand(std::string_view tmpl, std::string* out) const {
  std::string cmd;
  cmd.reserve(tmpl.size() + 64);
  // For example, the template "ARJ.EXE d -y %F !%S" with file "X.ARJ" and delete_list "DEL.LST"
  // gives "ARJ.EXE d -y X.ARJ !DEL.LST".
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const std::string* value = nullptr;
    size_t limit = 0;
    const char* name = nullptr;
    // A "%" at the very end, or one followed by any other character, is copied as it is, and the
    // next character is scanned normally.
    if (tmpl[i] == '%' && i + 1 < tmpl.size()) {
      switch (tmpl[i + 1]) {
        case 'A': value = &add_list, limit = kMaxName, name = "%A"; break;
        case 'C': value = &comment, limit = kMaxName, name = "%C"; break;
        case 'D': value = &dir, limit = kMaxDir, name = "%D"; break;
        case 'F': value = &file, limit = kMaxDir, name = "%F"; break;
        case 'S': value = &delete_list, limit = kMaxName, name = "%S"; break;
        default: break;
      }
    }
    if (value == nullptr) {
      cmd.push_back(tmpl[i]);
      continue;
    }
    if (value->size() > limit) {
      return Status::Invalid(std::string(name) + " longer than " + std::to_string(limit) +
                             " characters: " + *value);
    }
    if (HasBadChar(*value)) {
      return Status::Invalid(std::string(name) + " holds a blank or control character: " + *value);
    }
    cmd += *value;
    ++i;  // the scan goes on after the inserted text
  }
  // On failure *out is left untouched; a null out only checks the values.
  if (out != nullptr) *out = std::move(cmd);
  return Status::OK();
}

std::vector<ArchiverRecord> BuiltInArchivers() {
  std::vector<ArchiverRecord> out;
  for (const BuiltIn& b : kBuiltIn) {
    ArchiverRecord r;
    r.SetTypeName(b.name);
    for (size_t k = 0; k < 6; ++k) {
      // A missing command leaves its slot as zero bytes, since raw starts zero-filled.
      if (b.slot[k] != nullptr) r.SetCommand(kBuiltInSlots[k], b.slot[k]);
    }
    size_t i = 0;
    for (uint16_t v : b.signature) r.SetSignature(i++, v);
    r.SetSignatureOffset(b.sig_offset);
    r.SetFlags(b.flags);
    out.push_back(r);
  }
  return out;
}

bool SignatureMatches(const ArchiverRecord& rec, std::string_view head) {
  // A record with no signature never matches, instead of matching every file.
  if (rec.Signature(0) == 0) return false;
  size_t pos = rec.SignatureOffset();
  for (size_t i = 0; i < ArchiverRecord::kSignatureCount; ++i, ++pos) {
    uint16_t want = rec.Signature(i);
    if (want == 0) break;
    // A file that ends before the signature does fails the match.
    if (pos >= head.size() || pos >= kDetectBytes) return false;
    if (static_cast<unsigned char>(head[pos]) != want) return false;
  }
  return true;
}

std::string TypeOfBytes(std::string_view head) {
  auto at = [&](size_t i) -> int {
    return i < head.size() ? static_cast<unsigned char>(head[i]) : -1;
  };
  // The rules are tried in this order and the first that holds wins; at() gives -1 past the head,
  // so a short head fails any rule that reads beyond it.
  if (at(0) == 0x50 && at(1) == 0x4B) return "ZIP";
  if (at(0) == 0x60 && at(1) == 0xEA) return "ARJ";
  if (at(3) == 0x6C && at(4) == 0x68) return "LZH";
  if (at(0) == 0x5A && at(1) == 0x4F && at(2) == 0x4F) return "ZOO";
  if (at(0) == 0x1A && (at(1) == 0x08 || at(1) == 0x02)) return "ARC";
  if (at(0) == 0x1A && at(1) == 0x0B) return "PAK";
  if (at(0) == 0x52 && at(1) == 0x61 && at(2) == 0x72 && at(3) == 0x21) return "RAR";
  return "";
}

std::string TypeOfFile(Env* env, const std::string& host_path) {
  std::unique_ptr<RandomFile> f;
  if (!env->IsRegularFile(host_path) || !env->Open(host_path, OpenMode::kRead, &f).ok()) return "";
  std::string head;
  // Six bytes cover every rule of TypeOfBytes, which reads no further than index 4.
  if (!f->Read(0, 6, &head).ok()) return "";
  return TypeOfBytes(head);
}

Status ReadArchiverFile(Env* env, const std::string& host_path, std::vector<ArchiverRecord>* out) {
  std::string data;
  Status s = env->ReadFileToString(host_path, &data);
  if (!s.ok()) return s;
  // out is cleared only after the read succeeds, so a failed read leaves it as it was.
  out->clear();
  // Only whole records are taken; a trailing partial record is dropped.
  for (size_t off = 0; off + ArchiverRecord::kSize <= data.size(); off += ArchiverRecord::kSize) {
    ArchiverRecord r;
    std::copy_n(reinterpret_cast<const uint8_t*>(data.data()) + off, ArchiverRecord::kSize,
                r.raw.begin());
    out->push_back(r);
  }
  return Status::OK();
}

Status WriteArchiverFile(Env* env, const std::string& host_path,
                         const std::vector<ArchiverRecord>& records) {
  std::string data;
  data.reserve(records.size() * ArchiverRecord::kSize);
  for (const ArchiverRecord& r : records) {
    data.append(reinterpret_cast<const char*>(r.raw.data()), r.raw.size());
  }
  return env->ReplaceFileAtomically(host_path, data);
}

KVArchive::KVArchive(const DosPaths* paths, std::string program_dir)
    : paths_(paths), program_dir_(std::move(program_dir)) {}

void KVArchive::SetRecords(std::vector<ArchiverRecord> records) {
  // stable_sort keeps records of equal names in their given order, so FindType, which returns the
  // first match, picks the earliest of them.
  std::stable_sort(records.begin(), records.end(),
                   [](const ArchiverRecord& a, const ArchiverRecord& b) {
                     return a.TypeName() < b.TypeName();
                   });
  records_ = std::move(records);
}

void KVArchive::LoadBuiltIn() { SetRecords(BuiltInArchivers()); }

bool KVArchive::LoadTable() {
  std::string path = program_dir_.empty() ? std::string(kFileName)
                                          : program_dir_ + "/" + kFileName;
  Env* env = paths_->env();
  FileInfo info;
  // Only a not-found result selects the built-in table; any other Stat error falls through to the
  // read, which then decides the result.
  if (env->Stat(path, &info).IsNotFound()) {
    LoadBuiltIn();
    return true;
  }
  std::vector<ArchiverRecord> recs;
  // A failed read returns false before SetRecords runs, leaving the current table in place.
  if (!ReadArchiverFile(env, path, &recs).ok()) return false;
  SetRecords(std::move(recs));
  return true;
}

const ArchiverRecord* KVArchive::FindType(std::string_view name) const {
  for (const ArchiverRecord& r : records_) {
    if (r.TypeName() == name) {
      return &r;
    }
  }
  return nullptr;
}

const ArchiverRecord* KVArchive::Detect(std::string_view path) const {
  // An empty table, such as one from an empty ARCHIVER.DAT, detects nothing and does not open the
  // file.
  if (records_.empty()) return nullptr;
  std::optional<std::string> host = paths_->ToHost(path);
  if (!host) return nullptr;
  Env* env = paths_->env();
  std::unique_ptr<RandomFile> f;
  if (!env->IsRegularFile(*host) || !env->Open(*host, OpenMode::kRead, &f).ok()) return nullptr;
  std::string head;
  if (!f->Read(0, kDetectBytes, &head).ok()) return nullptr;
  // Records are tried in name order, so when several signatures match the head, the type whose
  // name sorts first wins.
  for (const ArchiverRecord& r : records_) {
    if (SignatureMatches(r, head)) {
      return &r;
    }
  }
  return nullptr;
}

}  // namespace kv
