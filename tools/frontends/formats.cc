/*
 * Carries out the archive operations behind the front-ends, each by running one Debian archiver
 * through Run. Every operation first checks the archive argument with CheckArchive and makes paths
 * absolute. Names that read as options or hold control characters are refused before any archiver
 * runs. Finish maps the archiver's exit code into the front-end's. Extraction goes through a
 * TempDir inside the target, with the child confined to writing there, and MoveExtracted then
 * moves the files on. List files for arj and zip go into a TempDir beside the archive, which is
 * removed when the function returns.
 */
#include "formats.h"

#include <sys/stat.h>

#include <map>

#include "frontend.h"

namespace kv::fe {
namespace {

// Parent of the absolute path; a file directly under the root is cut at index 0 and gives "/".
// With working directory /home/u, "a.arc" gives "/home/u".
std::string DirOf(const std::string& path) {
  std::string abs = Absolute(path);
  size_t cut = abs.rfind('/');
  return cut == 0 ? std::string("/") : abs.substr(0, cut);
}

// With no '/', rfind gives npos, npos + 1 wraps to 0, and the whole path is returned.
std::string BaseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Names that an archiver could read as options, or that would split a
// list file's line, never reach one: the whole operation is refused before
// anything runs, so the archive stays as it was (and the caller's CRC of it
// stays true).
bool RefuseOptionNames(const std::vector<std::string>& names, const std::string& what) {
  bool ok = true;
  for (const std::string& n : names) {
    bool control = false;
    // Any byte below 32, or DEL, marks the name as holding a control character.
    for (unsigned char c : n) control = control || c < 32 || c == 127;
    if (LooksLikeOption(n) || control) {
      // A control character is never written to the terminal.
      Note(control ? std::string("refused name with a control character")
                   : "refused name that reads as an option: " + n);
      ok = false;
    }
  }
  // Reported once, after every bad name has been noted.
  if (!ok) Fail(what + " refused");
  return ok;
}

// A nonzero archiver code is reported and passed on as the front-end's exit code: 2 gives "...
// failed (exit code 2)" and returns 2.
int Finish(int rc, const std::string& what) {
  if (rc != 0) return Fail(what + " failed (exit code " + std::to_string(rc) + ")", rc);
  return 0;
}

// Runs one tool per directory, with the bare names of the files there.
int RunPerDirectory(const std::vector<std::string>& prefix, const std::vector<std::string>& files,
                    const std::string& what) {
  // The map keeps directories in sorted order, so the runs happen in that order.
  std::map<std::string, std::vector<std::string>> by_dir;
  for (const std::string& f : files) by_dir[DirOf(f)].push_back(BaseOf(f));
  // Every group is checked before the first run, so one refused name leaves the archive untouched.
  for (const auto& [dir, names] : by_dir) {
    if (!RefuseOptionNames(names, what)) return kRefusedName;
  }
  // Stops at the first failing run; files added by earlier runs stay in the archive.
  for (const auto& [dir, names] : by_dir) {
    ToolRun run;
    run.argv = prefix;
    run.argv.insert(run.argv.end(), names.begin(), names.end());
    // Running in the file's own directory makes the archiver store the bare name.
    run.cwd = dir;
    int rc = Run(run);
    if (rc != 0) return Finish(rc, what);
  }
  return 0;
}

}  // namespace

bool CheckArchive(const std::string& archive, bool must_exist) {
  // The comma expression reports the message and yields false.
  if (archive.empty()) return Fail("no archive named", 0), false;
  // lstat is used, so a symbolic link to an archive is not accepted.
  if (IsRegularFile(archive)) return true;
  struct stat st;
  // When the archive must exist, or something that is not a regular file already sits at its path,
  // the check fails.
  if (must_exist || ::lstat(archive.c_str(), &st) == 0) {
    Fail("archive not found (or not a plain file): " + archive, 0);
    return false;
  }
  // A new archive is allowed only when its directory exists.
  if (!IsDirectory(DirOf(archive))) {
    Fail("directory of " + archive + " does not exist", 0);
    return false;
  }
  return true;
}

int Extract(Format f, const std::string& archive, const std::string& target_dir,
            bool keep_paths) {
  if (!CheckArchive(archive, true)) return 2;
  std::string target = Absolute(target_dir);
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (!IsDirectory(target)) return Fail("target directory not found: " + target_dir, 3);
  // The work directory lies inside the target, so MoveExtracted renames within one file system.
  TempDir tmp(target);
  if (!tmp.ok()) return Fail("cannot make a work directory in " + target_dir, 3);
  std::string arc = Absolute(archive);
  ToolRun run;
  run.cwd = tmp.path();
  // The child gets TMPDIR set to the work directory and may write only below it.
  run.confine_to = tmp.path();
  int rc = 0;
  switch (f) {
    case Format::kZip:
      run.argv = {"unzip", "-o", "-qq", arc, "-d", tmp.path()};
      rc = Run(run);
      if (rc == 1) rc = 0;  // warnings only (such as a stripped "../")
      break;
    case Format::kArj:
      run.argv = {"arj", "x", "-y", arc, tmp.path() + "/"};
      rc = Run(run);
      break;
    case Format::kLha:
      run.argv = {"lhasa", "xfq2w=" + tmp.path(), arc};
      rc = Run(run);
      break;
    case Format::kArc:
      run.argv = {"arc", "x", arc};
      rc = Run(run);
      if (rc != 0) {
        // Methods arc does not know (PKPAK's crushed and distilled files).
        RemoveTree(tmp.path());
        ::mkdir(tmp.path().c_str(), 0700);
        run.argv = {"nomarch", arc};
        rc = Run(run);
      }
      break;
    case Format::kUnar:
      run.argv = {"unar", "-q", "-f", "-D", "-o", tmp.path(), arc};
      rc = Run(run);
      break;
  }
  // On failure the TempDir destructor removes the work directory and everything in it.
  if (rc != 0) return Finish(rc, "extraction of " + archive);
  // Files already moved stay in the target even when another entry is refused.
  if (!MoveExtracted(tmp.path(), target, keep_paths)) {
    return Fail("some files of " + archive + " were not extracted", 4);
  }
  return 0;
}

int AddFiles(Format f, const std::string& archive, const std::vector<std::string>& files) {
  // must_exist is false, so adding may create the archive.
  if (!CheckArchive(archive, false)) return 2;
  std::string arc = Absolute(archive);
  std::vector<std::string> abs;
  for (const std::string& x : files) abs.push_back(Absolute(x));
  switch (f) {
    case Format::kZip: {
      ToolRun run;
      // -j stores bare names, and "--" ends the options so no file name is read as one.
      run.argv = {"zip", "-q", "-j", "-D", arc, "--"};
      run.argv.insert(run.argv.end(), abs.begin(), abs.end());
      return Finish(Run(run), "adding to " + archive);
    }
    case Format::kArj: {
      // The list file goes beside the archive; the "!" prefix tells arj to read names from it.
      TempDir tmp(DirOf(arc));
      if (!tmp.ok() || !WriteLines(tmp.path() + "/LIST", abs)) {
        return Fail("cannot write a list file beside " + archive, 3);
      }
      ToolRun run;
      run.argv = {"arj", "a", "-e", "-y", arc, "!" + tmp.path() + "/LIST"};
      return Finish(Run(run), "adding to " + archive);
    }
    case Format::kLha:
      // One run per directory, so each file is stored under its bare name.
      return RunPerDirectory({"jlha", "a", arc}, abs, "adding to " + archive);
    case Format::kArc:
      return RunPerDirectory({"arc", "a", arc}, abs, "adding to " + archive);
    // No archiver writes this format; it falls through to the error below.
    case Format::kUnar:
      break;
  }
  return Fail("cannot write this archive type: no Debian archiver writes it", 5);
}

int AddTree(Format f, const std::string& archive, const std::vector<std::string>& entries,
            bool recursive, bool keep_paths) {
  if (!CheckArchive(archive, false)) return 2;
  std::string arc = Absolute(archive);
  std::string parent, err;
  std::vector<std::string> rel;
  // CollectFiles yields one common parent directory and names relative to it.
  if (!CollectFiles(entries, recursive, &parent, &rel, &err)) return Fail(err, 12);
  if (!RefuseOptionNames(rel, "adding to " + archive)) return kRefusedName;
  switch (f) {
    case Format::kZip: {
      TempDir tmp(DirOf(arc));
      if (!tmp.ok() || !WriteLines(tmp.path() + "/LIST", rel)) {
        return Fail("cannot write a list file beside " + archive, 3);
      }
      ToolRun run;
      run.argv = {"zip", "-q", "-D"};
      if (!keep_paths) run.argv.push_back("-j");
      // -nw turns off zip's own wildcard handling, and -@ reads the names from standard input,
      // which is the list file.
      run.argv.insert(run.argv.end(), {"-nw", arc, "-@"});
      // The relative names resolve only from the parent directory.
      run.cwd = parent;
      run.stdin_path = tmp.path() + "/LIST";
      return Finish(Run(run), "adding to " + archive);
    }
    case Format::kArj: {
      TempDir tmp(DirOf(arc));
      if (!tmp.ok() || !WriteLines(tmp.path() + "/LIST", rel)) {
        return Fail("cannot write a list file beside " + archive, 3);
      }
      ToolRun run;
      run.argv = {"arj", "a", "-y"};
      if (!keep_paths) run.argv.push_back("-e");
      run.argv.insert(run.argv.end(), {arc, "!" + tmp.path() + "/LIST"});
      run.cwd = parent;
      return Finish(Run(run), "adding to " + archive);
    }
    case Format::kLha: {
      // Without paths, the names are made absolute again and grouped by directory so that each is
      // stored bare.
      if (!keep_paths) {
        std::vector<std::string> abs;
        for (const std::string& r : rel) abs.push_back(parent + "/" + r);
        return RunPerDirectory({"jlha", "a", arc}, abs, "adding to " + archive);
      }
      ToolRun run;
      run.argv = {"jlha", "a", arc};
      run.argv.insert(run.argv.end(), rel.begin(), rel.end());
      run.cwd = parent;
      return Finish(Run(run), "adding to " + archive);
    }
    case Format::kArc: {
      ToolRun run;
      run.argv = {"arc", "a", arc};
      run.argv.insert(run.argv.end(), rel.begin(), rel.end());
      run.cwd = parent;
      return Finish(Run(run), "adding to " + archive);
    }
    case Format::kUnar:
      break;
  }
  return Fail("cannot write this archive type: no Debian archiver writes it", 5);
}

int Delete(Format f, const std::string& archive, const std::vector<std::string>& specs,
           char list_marker) {
  // Rejected before the archive is checked or listed.
  if (f == Format::kUnar) {
    return Fail("cannot change this archive type: no Debian archiver writes it", 5);
  }
  if (!CheckArchive(archive, true)) return 2;
  std::string arc = Absolute(archive);
  std::vector<std::string> patterns, members;
  std::string err;
  if (!ExpandDeleteSpecs(specs, list_marker, &patterns, &err)) return Fail(err, 12);
  // zip archives are listed with unzip, every other format with lsar.
  if (!ListMembers(arc, f == Format::kZip, &members, &err)) return Fail(err, 3);
  std::vector<std::string> chosen = SelectMembers(members, patterns);
  // Nothing is run when no member matches.
  if (chosen.empty()) return Fail("nothing to delete in " + archive, 12);
  if (!RefuseOptionNames(chosen, "deleting from " + archive)) return kRefusedName;
  ToolRun run;
  switch (f) {
    case Format::kZip:
      // "--" ends the options; the chosen names are appended after the switch.
      run.argv = {"zip", "-q", "-nw", "-d", arc, "--"};
      break;
    case Format::kArj: {
      TempDir tmp(DirOf(arc));
      if (!tmp.ok() || !WriteLines(tmp.path() + "/LIST", chosen)) {
        return Fail("cannot write a list file beside " + archive, 3);
      }
      run.argv = {"arj", "d", "-y", arc, "!" + tmp.path() + "/LIST"};
      return Finish(Run(run), "deleting from " + archive);
    }
    // jlha and arc take every word after the archive as a name (they know
    // no "--"); names that start with '-' were refused above.
    case Format::kLha:
      run.argv = {"jlha", "d", arc};
      break;
    case Format::kArc:
      run.argv = {"arc", "d", arc};
      break;
    case Format::kUnar:
      break;
  }
  // Reached only by the zip, LHA and ARC cases; arj has already returned.
  run.argv.insert(run.argv.end(), chosen.begin(), chosen.end());
  return Finish(Run(run), "deleting from " + archive);
}

int ZipCommentFromStdin(const std::string& archive) {
  if (!CheckArchive(archive, true)) return 2;
  // Records the archive's modification time before zip rewrites the file; it is put back only when
  // zip succeeds.
  KeepTime keep(archive);
  ToolRun run;
  run.argv = {"zip", "-q", "-z", Absolute(archive)};
  // zip reads the comment from the front-end's own standard input.
  run.inherit_stdin = true;
  int rc = Run(run);
  if (rc == 0) keep.Restore();
  return Finish(rc, "comment of " + archive);
}

int ArjComment(const std::string& archive, const std::string& comment_file) {
  if (!CheckArchive(archive, true)) return 2;
  // The comment file must be a regular file, not a link.
  if (!IsRegularFile(comment_file)) return Fail("comment file not found: " + comment_file, 2);
  ToolRun run;
  // Both paths are absolute, and the comment file is joined to the -z switch.
  run.argv = {"arj", "c", Absolute(archive), "-z" + Absolute(comment_file), "-y"};
  return Finish(Run(run), "comment of " + archive);
}

}  // namespace kv::fe
