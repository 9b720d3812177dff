// PKUNZIP: extraction of ZIP archives with unzip.
#include "formats.h"
#include "main_util.h"

using namespace kv::fe;

int main(int argc, char** argv) {
  SetName("PKUNZIP");
  std::vector<std::string> a = Arguments(argc, argv);
  // Both forms need exactly an archive and a directory after the switches; anything more ends in
  // NotUnderstood with exit 16.
  if (Shape(a, {"-o", "-d"}, 2, true)) return Extract(Format::kZip, a[2], a[3], true);
  if (Shape(a, {"-o"}, 2, true)) return Extract(Format::kZip, a[1], a[2], false);
  return NotUnderstood(a);
}
