/* An application that keeps the machine awake for a while through the sleep service, using only
 * the installed SDK:
 *
 *   cc -o sleephold-example sleephold-example.c $(pkg-config --cflags --libs vantorel-sleephold)
 *   codesign --sign signer.pem --key signer.key --chain signer-chain.pem \
 *            --identifier com.kvr.vantorel --options runtime sleephold-example
 *   install -o root -g root -m 0711 sleephold-example /usr/local/bin/
 *
 *   sleephold-example [SECONDS]    holds sleep off for SECONDS (default 60) or until SIGINT or
 *                                  SIGTERM, then releases; prints each change of the hold
 *
 * Exit status 0, or 1 with the library's error when the hold could not be established. */
#define _POSIX_C_SOURCE 200809L /* sigtimedwait, pthread_sigmask */

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <time.h>

#include <vantorel/sleephold.h>

/* Called on the library's thread: the service went away and came back, or refused us. */
static void on_state(void* userdata, sleephold_state state, sleephold_error error) {
  (void)userdata;
  printf("state %s%s%s\n", sleephold_state_name(state), error ? ": " : "",
         error ? sleephold_strerror(error) : "");
  fflush(stdout);
}

int main(int argc, char** argv) {
  /* The service admits a hardened program only while no other process of its user could look
   * into it or take it over: first thing, before any other work. */
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    perror("sleephold-example: prctl");
    return 1;
  }
  struct timespec wait = {argc > 1 ? atol(argv[1]) : 60, 0};
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  /* Blocked before the library starts its thread, so that only sigtimedwait below takes them. */
  pthread_sigmask(SIG_BLOCK, &stop, NULL);

  sleephold* hold = NULL;
  int error = sleephold_connect(&hold, 5000);
  if (error == SLEEPHOLD_OK) error = sleephold_hold(hold, 5000);
  if (error != SLEEPHOLD_OK) {
    fprintf(stderr, "sleephold-example: %s\n", sleephold_strerror(error));
    sleephold_close(hold);
    return 1;
  }
  sleephold_set_state_callback(hold, on_state, NULL);
  printf("held\n");
  fflush(stdout);

  sigtimedwait(&stop, NULL, &wait);

  sleephold_set_state_callback(hold, NULL, NULL);
  error = sleephold_release(hold, NULL, 5000);
  printf("released%s%s\n", error ? ": " : "", error ? sleephold_strerror(error) : "");
  sleephold_close(hold);
  return 0;
}
