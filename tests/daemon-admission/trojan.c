/* A library a hostile user slips into a signed client (preloaded, as an audit library, or from a
 * directory of its own). It does no harm: being mapped into the client is the whole attack. */
#include <fcntl.h>
#include <stdlib.h>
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
}
