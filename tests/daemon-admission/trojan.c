/* A library a hostile user slips into a signed client (preloaded, as an audit library, or from a
 * directory of its own). It does no harm: being mapped into the client is the whole attack.
 * With VT_TROJAN_MAPPINGS=N it gives the client N mappings more, so that looking at what runs
 * in it costs whoever looks. */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

/* An audit library must say which interface it speaks. */
/* NOLINTNEXTLINE(readability-identifier-naming): the dynamic linker looks this name up. */
unsigned int la_version(unsigned int version) {
  return version;
}

/* Leaves a trace, so that the test knows the library really was loaded. */
__attribute__((constructor)) static void vtTrojanLoaded(void) {
  /* Constructors run while the process is still single-threaded. */
  const char* trace = getenv("VT_TROJAN_TRACE"); /* NOLINT(concurrency-mt-unsafe) */
  if (trace != NULL) close(open(trace, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  const char* mappings = getenv("VT_TROJAN_MAPPINGS"); /* NOLINT(concurrency-mt-unsafe) */
  const long count = mappings != NULL ? strtol(mappings, NULL, 10) : 0;
  if (count <= 0) return;
  /* One area, every other page executable: neighbours that differ are separate mappings. */
  const long page = sysconf(_SC_PAGESIZE);
  char* area =
      mmap(NULL, (size_t)(2 * count * page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return;
  for (long i = 0; i < count; ++i) {
    mprotect(area + 2 * i * page, (size_t)page, PROT_READ | PROT_EXEC);
  }
}
