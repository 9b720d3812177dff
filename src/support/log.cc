/*
 * Appends formatted lines to a log file through Env. Write and WriteRunHeader build a line in one
 * of five styles, while WritePlain takes the text as given. All three end in AppendLines, which
 * calls Ready to reuse or reopen the file, puts the creation line in front for a new file, and
 * sends everything in one Append. The open file is kept only while the path's inode and device
 * match the pair recorded when it was opened.
 */
#include "support/log.h"

#include <memory>

#include "support/dates.h"

namespace kv {
namespace {

constexpr std::string_view kDefaultTitle = "Halvorne Log System";
constexpr std::string_view kEol = "\r\n";
constexpr char kBoxHorizontal = static_cast<char>(0xC4);  // code page 437

}  // namespace

TLog::TLog(Env* env, int style, std::string host_path, std::string title, std::string marks)
    : env_(env),
      // Any other value is not a valid configuration; style 1 is the default.
      style_(style >= 1 && style <= 5 ? style : 1),
      path_(std::move(host_path)),
      title_(title.empty() ? std::string(kDefaultTitle) : std::move(title)),
      marks_(std::move(marks)) {}

bool TLog::Ready(bool* created) {
  *created = false;
  FileInfo info;
  Status s = env_->Stat(path_, &info);
  // A zero inode and device pair, left by a failed Stat after opening, never matches, so the next
  // line reopens the file.
  if (s.ok() && file_ && (ino_ != 0 || dev_ != 0) && info.ino == ino_ && info.dev == dev_) {
    return true;
  }
  file_.reset();
  // Not found means the log was moved or removed: it is opened afresh and its first write carries
  // the creation line.
  if (s.IsNotFound()) {
    *created = true;
  } else if (!s.ok()) {
    // Any other Stat error drops the line.
    return false;
  } else if ((info.mode & 0200) == 0 && !info.is_symlink) {
    // A read-only log is made writable again; when that fails the line is lost.
    if (!env_->Chmod(path_, (info.mode & 07777) | 0600).ok()) return false;
  }
  std::unique_ptr<RandomFile> file;
  if (!env_->Open(path_, OpenMode::kAppend, &file).ok()) return false;
  if (env_->Stat(path_, &info).ok()) {
    ino_ = info.ino;
    dev_ = info.dev;
  } else {
    ino_ = dev_ = 0;
  }
  file_ = std::move(file);
  return true;
}

bool TLog::AppendLines(std::string_view text) {
  bool created = false;
  if (!Ready(&created)) return false;
  std::string out;
  // The creation line goes out in the same write as the first text.
  if (created) {
    out += "* Log File Created on ";
    out += DateStr(env_).Text(1);
    out += " by ";
    out += title_;
    out += kEol;
    out += kEol;
  }
  out += text;
  // One write per line, so a reader between two lines sees whole lines.
  if (!file_->Append(out).ok()) {
    file_.reset();  // opened afresh for the next line
    return false;
  }
  return true;
}

namespace {

// The text of one line with its empty lines around it.
std::string Framed(std::string_view line, int flags) {
  std::string out;
  if (flags & TLog::kBlankBefore) out += kEol;
  out += line;
  out += kEol;
  if (flags & TLog::kBlankAfter) out += kEol;
  return out;
}

}  // namespace

void TLog::Write(std::string_view text, char mark, int flags) {
  bool mark_test = true;
  DateStr now(env_);
  // Control characters are escaped before formatting, so outside text cannot split one log line
  // into several.
  std::string safe = LogSafe(text);
  std::string line;
  switch (style_) {
    case 2:
      line = "      " + safe;
      mark_test = false;
      flags = 0;
      break;
    case 3:
      line = "> " + now.Text(19) + " " + safe;
      break;
    case 4:
      line = std::string(1, mark) + " " + now.Text(4, ':') + " " + safe;
      break;
    case 5:
      line = now.Text(18) + " " + safe;
      mark_test = false;
      flags = 0;
      break;
    default:
      line = std::string(1, mark) + "  " + now.Text(4, ':') + "  " + safe;
      break;
  }
  // Styles 2 and 5 write every mark and drop the blank-line flags; the others write only marks
  // listed in marks_.
  if (mark_test && marks_.find(mark) == std::string::npos) return;
  AppendLines(Framed(line, flags));
}

void TLog::WritePlain(std::string_view text, int flags) { AppendLines(Framed(text, flags)); }

void TLog::WriteRunHeader(char mark, int flags) {
  DateStr now(env_);
  bool marked = marks_.find(mark) != std::string::npos;
  switch (style_) {
    case 2:
      // The row of 62 asterisks is written whatever the mark; the header after it drops
      // kBlankBefore so no blank line falls between them.
      WritePlain(std::string(62, '*'), 0);
      if (marked) {
        WritePlain(now.Text(2, ':') + " (" + now.Text(6, ':') + ") " + title_,
                   flags & ~kBlankBefore);
      }
      break;
    case 3:
      if (marked) WritePlain("> " + now.Text(19) + " " + title_, flags);
      break;
    case 4:
      if (marked) WritePlain(now.Text(18) + "  -  " + title_, flags);
      break;
    case 5:
      WritePlain(std::string(79, kBoxHorizontal), 0);
      if (marked) WritePlain(now.Text(18) + " " + title_, flags & ~kBlankBefore);
      break;
    default:
      if (marked) WritePlain("----------  " + now.Text(7, ' ') + ", " + title_, flags);
      break;
  }
}

std::string LogSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // A byte below 32 becomes '^' plus the byte + 64: tab (9) gives "^I", NUL gives "^@"; 127 and
    // high bytes pass unchanged.
    if (u < 32) {
      out += '^';
      out += static_cast<char>(u + 64);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kv
