/*
 * host.c - the smallest useful host of the WML filter, in plain C.
 *
 *   wml-c-host DECK [FORMAT]
 *
 * Links the plug-in (libwmlfilter.so) directly, provides the six host
 * services over malloc, hands the filter a host file over stdio and prints
 * the deck's text: characters, paragraph breaks, tabs and a rule between
 * cards.  FORMAT is the format id (default 1151, Internet WML).  Characters
 * are written as UTF-8 while the filter announces no specific character set
 * (host code 0x14B00000, under which codes are Unicode); a real host maps
 * the other host codes to its own character converters, this one writes '?'.
 *
 * Exit status: 0 converted, 1 the deck cannot be read or the filter aborted.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <wmlfilter.h>

/* --- host services: a handle is the address of a malloc'd block ---------- */

uint64_t SYSNativeAlloc(uint32_t size) {
  return (uint64_t)(uintptr_t)malloc(size ? size : 1);
}
void *SYSNativeLock(uint64_t handle) { return (void *)(uintptr_t)handle; }
void SYSNativeUnlock(uint64_t handle) { (void)handle; }
uint64_t SYSNativeReAlloc(uint64_t handle, uint32_t size) {
  return (uint64_t)(uintptr_t)realloc((void *)(uintptr_t)handle, size ? size : 1);
}
void SYSNativeFree(uint64_t handle) { free((void *)(uintptr_t)handle); }
/* No global options: the filter takes its defaults. */
int32_t UTGetGlobalOption(uint32_t id, void *value, uint32_t *size) {
  (void)id, (void)value, (void)size;
  return 1;
}

/* --- the host file: the operation table first, then the stdio stream ----- */

struct DeckFile {
  struct WmlHostFileOps ops;
  FILE *f;
};

static FILE *Stream(HostFile h) { return ((struct DeckFile *)h)->f; }

static int32_t FileRead(HostFile h, void *buf, uint32_t count, uint32_t *bytesRead) {
  size_t n = fread(buf, 1, count, Stream(h));
  *bytesRead = (uint32_t)n;
  return n == count || feof(Stream(h)) ? 0 : 1;
}
static int32_t FileSeek(HostFile h, uint16_t mode, uint32_t pos) {
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (mode > 2) return 1;
  /* Relative seeks carry negative offsets as 32-bit two's complement. */
  long offset = mode == 0 ? (long)pos : (long)(int32_t)pos;
  return fseek(Stream(h), offset, whence[mode]) == 0 ? 0 : 1;
}
static int32_t FileTell(HostFile h, uint32_t *pos) {
  long p = ftell(Stream(h));
  if (p < 0) return 1;
  *pos = (uint32_t)p;
  return 0;
}
/* No file information (the 32-bit interface). */
static int32_t FileInfo(HostFile h, uint32_t infoId, void *data) {
  (void)h, (void)infoId, (void)data;
  return 1;
}

/* --- output routines ------------------------------------------------------ */

#define HOST_CODE_UNICODE 0x14B00000u

/* The state of one document, reached through the first user word that every
 * output routine receives (so several documents could run at once). */
struct Doc {
  uint32_t charSet;
  int aborted;
};
static struct Doc *DocOf(uint64_t user1) { return (struct Doc *)(uintptr_t)user1; }

static void PutUtf8(uint32_t c) {
  if (c < 0x80) {
    putchar((int)c);
  } else if (c < 0x800) {
    putchar((int)(0xC0 | c >> 6));
    putchar((int)(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    putchar((int)(0xE0 | c >> 12));
    putchar((int)(0x80 | (c >> 6 & 0x3F)));
    putchar((int)(0x80 | (c & 0x3F)));
  } else {
    putchar('?');
  }
}

static int32_t EmitChar(uint32_t code, uint64_t u1, uint64_t u2) {
  (void)u2;
  if (DocOf(u1)->charSet == HOST_CODE_UNICODE) PutUtf8(code);
  else putchar('?');
  return 0;
}
static int32_t EmitSpecialChar(uint32_t kind, uint64_t u1, uint64_t u2) {
  (void)u1, (void)u2;
  if (kind == 1) putchar('\t');
  if (kind == 4) fputs("\n----\n", stdout);
  return 0;
}
/* Never asks the filter to stop, so one VwStreamRead reads the deck. */
static int32_t EmitBreak(uint32_t kind, uint32_t zero, uint64_t u1, uint64_t u2) {
  (void)zero, (void)u1, (void)u2;
  if (kind == WML_BREAK_PARA || kind == WML_BREAK_ROW || kind == WML_BREAK_END) putchar('\n');
  if (kind == WML_BREAK_CELL) putchar('\t');
  return 0;
}
static int32_t SetCharSet(uint32_t code, uint64_t u1, uint64_t u2) {
  (void)u2;
  DocOf(u1)->charSet = code;
  return 0;
}
static int32_t Abort(uint32_t code, uint64_t u1, uint64_t u2) {
  (void)u2;
  fprintf(stderr, "wml-c-host: the filter aborted (code %u)\n", (unsigned)code);
  DocOf(u1)->aborted = 1;
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: wml-c-host DECK [FORMAT]\n");
    return 1;
  }
  const uint16_t format = (uint16_t)(argc == 3 ? strtoul(argv[2], NULL, 10) : 1151);
  struct DeckFile file = {{0}, fopen(argv[1], "rb")};
  if (file.f == NULL) {
    perror(argv[1]);
    return 1;
  }
  file.ops.read = FileRead;
  file.ops.seek = FileSeek;
  file.ops.tell = FileTell;
  file.ops.getInfo = FileInfo;

  WmlProc *proc = VwAllocProc();
  if (proc == NULL) {
    fprintf(stderr, "wml-c-host: no memory for the filter\n");
    fclose(file.f);
    return 1;
  }
  WmlInput *input = NULL;
  VwLocalUp(&file.ops, &input, proc);
  VwSetSoRtn(1, (WmlRoutine)EmitChar, proc);
  VwSetSoRtn(2, (WmlRoutine)EmitSpecialChar, proc);
  VwSetSoRtn(5, (WmlRoutine)EmitBreak, proc);
  VwSetSoRtn(20, (WmlRoutine)Abort, proc);
  VwSetSoRtn(90, (WmlRoutine)SetCharSet, proc);
  struct Doc doc = {HOST_CODE_UNICODE, 0};
  VwSetUser((uint64_t)(uintptr_t)&doc, 0, proc);

  uint8_t fileInfo[WML_FILE_INFO_MIN] = {0};
  VwStreamOpen(input, format, 0, fileInfo, proc);
  VwStreamSection(input, proc);
  if (!doc.aborted) VwStreamRead(input, proc);
  VwStreamClose(input, proc);
  HostFile back = NULL;
  VwLocalDown(input, &back);
  VwFreeProc(proc);
  fclose(file.f);
  return doc.aborted ? 1 : 0;
}
