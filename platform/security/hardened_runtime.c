/* The hardened runtime of programs signed with the `runtime` option (cmake/Codesign.cmake links
 * this file into each of them). Before any other code of the program runs, the process makes
 * itself non-dumpable: no other process of its user may then attach a debugger to it, read or
 * write its memory through /proc, or take a core dump of it. The code-signing check of a peer
 * refuses a runtime-signed program that is still dumpable, so a copy built without this file
 * gains nothing by the signature option alone. */
#include <sys/prctl.h>

__attribute__((constructor(101))) static void vtEnterHardenedRuntime(void) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
