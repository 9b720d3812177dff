/*
 * Mirrors KVTICIN.DAT as a vector in memory. Load reads the file at most once, and every public
 * change calls Load first so that records left by an earlier run are kept. Each change then edits
 * the vector and rewrites the whole file through Write. TIC names are matched without regard to
 * case. Each write is one atomic replacement, or a deletion once no record is left.
 */
#include "tic/tic_journal.h"

#include <algorithm>
#include <cstdint>

#include "filebase/kvtxt.h"
#include "platform/ascii.h"
#include "platform/env.h"
#include "run/run_context.h"
#include "support/text.h"

namespace kv {

std::string FormatTicProgress(const TicProgress& p) {
  std::string line = p.tic_name + " " + p.file_name + " " + std::to_string(p.size) + " " +
                     (p.crc_text.empty() ? std::string("-") : p.crc_text) + " " + p.echo_tag;
  if (p.delivered) line += " *";
  for (const std::string& d : p.sent) line += " " + d;
  return line;
}

bool ParseTicProgress(std::string_view line, TicProgress* p) {
  const std::vector<std::string> w = SplitWords(line);
  if (w.size() < 5) return false;
  *p = TicProgress();
  p->tic_name = w[0];
  p->file_name = w[1];
  uint64_t size = 0;
  for (char c : w[2]) {
    // Only digits are taken, and the bound check before each step refuses any value that could
    // overflow; for example, "12" gives 0*10+1=1, then 1*10+2=12.
    if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) return false;
    size = size * 10 + static_cast<uint64_t>(c - '0');
  }
  p->size = size;
  p->crc_text = w[3];
  p->echo_tag = w[4];
  size_t k = 5;
  // A "*" right after the echo tag marks delivery; every remaining word is a destination.
  if (k < w.size() && w[k] == "*") {
    p->delivered = true;
    ++k;
  }
  for (; k < w.size(); ++k) p->sent.insert(w[k]);
  return true;
}

TicJournal::TicJournal(RunContext& ctx) : ctx_(ctx), host_(ctx.ProgramFile(kName)) {}

void TicJournal::Load() {
  if (loaded_) return;
  loaded_ = true;
  std::string data;
  Status s = ctx_.env->ReadFileToString(host_, &data);
  if (!s.ok()) {
    if (!s.IsNotFound()) ctx_.Log("Error     : Cannot read KVTICIN.DAT: " + s.message(), '!');
    return;
  }
  std::vector<std::string> lines;
  // A limit one past the data size means no line is long enough to be split.
  SplitDosLines(data, data.size() + 1, -1, &lines);
  for (const std::string& l : lines) {
    TicProgress p;
    // Lines that do not parse are dropped here, and the next Write leaves them out of the file.
    if (ParseTicProgress(l, &p)) records_.push_back(std::move(p));
  }
}

const TicProgress* TicJournal::Find(std::string_view tic_name) const {
  for (const TicProgress& p : records_) {
    if (EqualsNoCase(p.tic_name, tic_name)) return &p;
  }
  return nullptr;
}

Status TicJournal::Begin(const TicProgress& p) {
  Load();
  const TicProgress* old = Find(p.tic_name);
  // An identical record is kept so that the destinations already sent are not lost; SameTic
  // compares names with case, while Find ignores case.
  if (old != nullptr && old->SameTic(p)) return Status::OK();
  return Update(p);
}

Status TicJournal::Update(const TicProgress& p) { return UpdateAll({p}); }

Status TicJournal::UpdateAll(const std::vector<TicProgress>& ps) {
  if (ps.empty()) return Status::OK();
  Load();
  for (const TicProgress& p : ps) Put(p);
  return Write();
}

void TicJournal::Put(const TicProgress& p) {
  auto it = std::find_if(records_.begin(), records_.end(),
                         [&](const TicProgress& r) { return EqualsNoCase(r.tic_name, p.tic_name); });
  if (it == records_.end()) {
    records_.push_back(p);
  } else {
    *it = p;
  }
}

Status TicJournal::End(std::string_view tic_name) { return EndAll({std::string(tic_name)}); }

Status TicJournal::EndAll(const std::vector<std::string>& tic_names) {
  Load();
  std::set<std::string> gone;
  for (const std::string& n : tic_names) gone.insert(UpperAscii(n));
  auto it = std::remove_if(records_.begin(), records_.end(), [&](const TicProgress& r) {
    // Both sides are upper-cased, so a name in any case removes its record.
    return gone.count(UpperAscii(r.tic_name)) != 0;
  });
  if (it == records_.end()) return Status::OK();
  records_.erase(it, records_.end());
  return Write();
}

void TicJournal::Prune(const std::set<std::string>& tic_names) {
  Load();
  auto it = std::remove_if(records_.begin(), records_.end(), [&](const TicProgress& r) {
    // Keeps only records whose upper-cased name is in tic_names, so the set must hold upper-case
    // names.
    return tic_names.count(UpperAscii(r.tic_name)) == 0;
  });
  if (it == records_.end()) return;
  records_.erase(it, records_.end());
  Status s = Write();
  // A failed write is only logged; the records stay removed in memory.
  if (!s.ok()) ctx_.Log("Error     : Could not write KVTICIN.DAT: " + s.message(), '!');
}

Status TicJournal::Write() {
  if (records_.empty()) {
    return ctx_.env->Exists(host_) ? ctx_.env->Delete(host_) : Status::OK();
  }
  std::string data;
  for (const TicProgress& p : records_) data += FormatTicProgress(p) + "\r\n";
  return ctx_.env->ReplaceFileAtomically(host_, data);
}

}  // namespace kv
