/* The I/O floor of the file echo: only the reads, copies, appends and
 * writes that any TIC processor must do for the TICs of a bench system
 * (laid out by bench/file_echo_bench.sh), with the same rule for making
 * them durable as Kestova's file echo: the work of a batch of TICs is
 * synced in one pass (one syncfs per file system) before the batch's
 * received files and TICs leave the inbound.
 *
 *   io_floor SYSTEM_DIR [BATCH]
 *
 * For each TIC of SYSTEM_DIR/c/IN, in name order: read the TIC, read its
 * file, copy it into the area (d/F/BENCH) and into the pass-through
 * directory (c/OUT), append a description line, a header record, an index
 * record, a duplicate record and a history record to files kept open,
 * write three outbound TICs and three attach messages; after BATCH TICs
 * (default 100), sync and delete the batch's inbound pairs. No checks, no
 * log, no CRC: what is left is the cost of the file system.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char root[4096];

static void die(const char* what, const char* path) {
  fprintf(stderr, "io_floor: %s %s\n", what, path);
  exit(2);
}

static char* path_of(const char* rel, const char* name) {
  static char buf[2][8192];
  static int which;
  char* p = buf[which ^= 1];
  snprintf(p, sizeof buf[0], "%s/%s%s%s", root, rel, name[0] ? "/" : "", name);
  return p;
}

static int open_append(const char* rel) {
  const char* p = path_of(rel, "");
  int fd = open(p, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot open", p);
  return fd;
}

static void put(int fd, const void* data, size_t n, const char* what) {
  if (write(fd, data, n) != (ssize_t)n) die("cannot write", what);
}

/* Creates a new file and writes data into it. */
static void write_new(const char* path, const void* data, size_t n) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create", path);
  put(fd, data, n, path);
  if (close(fd) != 0) die("cannot close", path);
}

/* Reads a whole file into *buf (grown as needed); returns its size. */
static size_t read_all(const char* path, char** buf, size_t* cap) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open", path);
  struct stat st;
  if (fstat(fd, &st) != 0) die("cannot stat", path);
  size_t n = (size_t)st.st_size;
  if (n + 1 > *cap) {
    *cap = n + 1;
    *buf = realloc(*buf, *cap);
    if (*buf == NULL) die("out of memory for", path);
  }
  if (read(fd, *buf, n) != (ssize_t)n) die("cannot read", path);
  close(fd);
  (*buf)[n] = '\0';
  return n;
}

static int by_name(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

/* One syncfs for each file system the work touches. */
static void sync_all(void) {
  static const char* dirs[] = {"c", "d", "."};
  dev_t seen[3];
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    const char* p = path_of(dirs[i], "");
    struct stat st;
    if (stat(p, &st) != 0) die("cannot stat", p);
    int dup = 0;
    for (int k = 0; k < n; ++k) dup |= seen[k] == st.st_dev;
    if (dup) continue;
    seen[n++] = st.st_dev;
    int fd = open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0) die("cannot sync", p);
    close(fd);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: io_floor SYSTEM_DIR [BATCH]\n");
    return 2;
  }
  snprintf(root, sizeof root, "%s", argv[1]);
  int batch = argc > 2 ? atoi(argv[2]) : 100;
  if (batch < 1) batch = 1;

  /* The inbound's TICs, listed once. */
  DIR* in = opendir(path_of("c/IN", ""));
  if (in == NULL) die("cannot list", path_of("c/IN", ""));
  char** tics = NULL;
  size_t count = 0, room = 0;
  for (struct dirent* e; (e = readdir(in)) != NULL;) {
    size_t len = strlen(e->d_name);
    if (len < 4 || strcmp(e->d_name + len - 4, ".TIC") != 0) continue;
    if (count == room) {
      room = room ? room * 2 : 1024;
      tics = realloc(tics, room * sizeof *tics);
    }
    tics[count++] = strdup(e->d_name);
  }
  closedir(in);
  qsort(tics, count, sizeof *tics, by_name);

  int txt = open_append("d/FB/TXT/BENCH.TXT");
  int hdr = open_append("d/FB/HDR/BENCH.HDR");
  int idx = open_append("d/FB/IDX/BENCH.IDX");
  int dupe = open_append("KVDUPE.DAT");
  int his = open_append("KESTOVA.HIS");

  char *tic = NULL, *data = NULL;
  size_t tic_cap = 0, data_cap = 0;
  char (*files)[16] = calloc((size_t)batch, sizeof *files);
  unsigned serial = 0, msg = 0;
  size_t from = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t tic_len = read_all(path_of("c/IN", tics[i]), &tic, &tic_cap);
    char* f = strstr(tic, "File ");
    if (f == NULL) die("no File line in", tics[i]);
    size_t n = strcspn(f + 5, "\r\n");
    if (n == 0 || n >= sizeof files[0]) die("bad File line in", tics[i]);
    char* name = files[(i - from)];
    memcpy(name, f + 5, n);
    name[n] = '\0';

    size_t len = read_all(path_of("c/IN", name), &data, &data_cap);
    write_new(path_of("d/F/BENCH", name), data, len);
    write_new(path_of("c/OUT", name), data, len);

    char rec[256] = {0};
    put(txt, "A file of the bench\r\n", 21, "BENCH.TXT");
    memcpy(rec + 31, name, n);
    put(hdr, rec, 128, "BENCH.HDR");
    memset(rec, 0, sizeof rec);
    memcpy(rec, name, n);
    put(idx, rec, 22, "BENCH.IDX");
    put(dupe, rec, 8, "KVDUPE.DAT");
    put(his, rec, 129, "KESTOVA.HIS");

    for (int d = 0; d < 3; ++d) {
      char out[32];
      snprintf(out, sizeof out, "KV%06u.TIC", serial++ % 1000000);
      char text[2048];
      int m = snprintf(text, sizeof text,
                       "%.*sCreated by the I/O floor\r\nPath 9:100/10 0\r\nPw DOWN%d\r\n",
                       (int)(tic_len < 1024 ? tic_len : 1024), tic, d + 2);
      write_new(path_of("c/OUT", out), text, (size_t)m);
      char body[512] = {0};
      snprintf(body + 190, sizeof body - 190, "\1INTL 9:100/%d 9:100/10\r\1FLAGS KFS\r", d + 2);
      snprintf(out, sizeof out, "%u.MSG", ++msg);
      write_new(path_of("c/NETMAIL", out), body, 190 + strlen(body + 190) + 1);
    }

    if (i + 1 - from == (size_t)batch || i + 1 == count) {
      sync_all();
      for (size_t k = from; k <= i; ++k) {
        if (unlink(path_of("c/IN", files[k - from])) != 0) die("cannot delete", files[k - from]);
        if (unlink(path_of("c/IN", tics[k])) != 0) die("cannot delete", tics[k]);
      }
      from = i + 1;
    }
  }
  return 0;
}
