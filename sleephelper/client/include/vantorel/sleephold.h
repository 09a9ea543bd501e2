/* sleephold: keep the machine awake through the vantorel sleep helper (dozeward).
 *
 * A C interface for applications in any language. An application connects once, then holds sleep
 * off and releases it as often as it likes; while it holds, the library keeps the hold alive by
 * itself (the service drops a hold that goes 180 seconds without a keep-alive) and, when the
 * service goes away (stopped, restarted, crashed), reconnects and holds again as soon as the
 * service can be reached, telling the application through its state callback.
 *
 * The service admits only programs signed by its own vendor, under the identifier
 * "com.kvr.vantorel", installed root-owned (mode 0711 is recommended): an application signs
 * itself with its vendor's identity (the codesign tool) after linking and stripping.
 *
 * Every function is safe to call from any thread, and none blocks longer than the timeout it is
 * given (in milliseconds; 0 or less: SLEEPHOLD_DEFAULT_TIMEOUT_MS). Errors are returned as
 * values (sleephold_error); sleephold_strerror() says what each means.
 *
 * Build with: cc app.c $(pkg-config --cflags --libs vantorel-sleephold)
 */
#ifndef VANTOREL_SLEEPHOLD_H
#define VANTOREL_SLEEPHOLD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A C interface names its things the C way, not as the project's C++ does. */
/* NOLINTBEGIN(readability-identifier-naming) */

#define SLEEPHOLD_DEFAULT_TIMEOUT_MS 10000

#if defined(__GNUC__)
#define SLEEPHOLD_API __attribute__((visibility("default")))
#else
#define SLEEPHOLD_API
#endif

typedef enum sleephold_error {
  SLEEPHOLD_OK = 0,
  /* No service socket: the sleep helper is not installed (or its socket unit is not active). */
  SLEEPHOLD_ERR_NOT_INSTALLED = -1,
  /* The socket exists but nothing accepts connections on it: the service is not running. */
  SLEEPHOLD_ERR_NOT_RUNNING = -2,
  /* The service refused this program: it is not signed by the service's vendor under the
   * identifier "com.kvr.vantorel", or not installed root-owned and unwritable by others. */
  SLEEPHOLD_ERR_NOT_ADMITTED = -3,
  /* No answer within the timeout. */
  SLEEPHOLD_ERR_TIMED_OUT = -4,
  /* The connection ended before the answer came (the service stopped or restarted). */
  SLEEPHOLD_ERR_CONNECTION_LOST = -5,
  /* The service keeps the hold but could not turn sleep off; it tries again at each keep-alive. */
  SLEEPHOLD_ERR_NOT_DISABLED = -6,
  /* A null handle or output, or a call from within the state callback. */
  SLEEPHOLD_ERR_INVALID = -7,
  /* Out of memory or threads. */
  SLEEPHOLD_ERR_RESOURCES = -8,
  /* The service answered something this library does not understand. */
  SLEEPHOLD_ERR_PROTOCOL = -9
} sleephold_error;

/* What a handle's hold is now. */
typedef enum sleephold_state {
  /* No hold asked for. */
  SLEEPHOLD_STATE_RELEASED = 0,
  /* The service keeps the machine awake for this handle. */
  SLEEPHOLD_STATE_HELD = 1,
  /* A hold is asked for but not in effect yet, or not any more (the error says why, when there
   * is a why: the connection lost, the service unreachable, sleep not turned off); the library
   * is establishing it and moves to HELD once the service has it. */
  SLEEPHOLD_STATE_PENDING = 2,
  /* A hold is asked for but not in effect, and the library has stopped trying: the service
   * refused this program (SLEEPHOLD_ERR_NOT_ADMITTED). sleephold_hold() tries again. */
  SLEEPHOLD_STATE_FAILED = 3
} sleephold_state;

typedef struct sleephold sleephold;

/* Called on the library's own thread whenever the state changes, with the error that caused it
 * (SLEEPHOLD_OK for HELD, RELEASED and a PENDING hold just asked for). It must return quickly and
 * must not call this library's functions other than sleephold_get_state(). */
typedef void (*sleephold_state_fn)(void* userdata, sleephold_state state, sleephold_error error);

/* The text of an error (or state), in English; never null. */
SLEEPHOLD_API const char* sleephold_strerror(int error);
SLEEPHOLD_API const char* sleephold_state_name(int state);

/* Connects to the service and waits until it has admitted this program. On success *handle is a
 * new handle (free it with sleephold_close); on failure it is set to null. */
SLEEPHOLD_API int sleephold_connect(sleephold** handle, int timeout_ms);

/* Ends the connection, which releases any hold at once, and frees the handle. Null is allowed. */
SLEEPHOLD_API void sleephold_close(sleephold* handle);

/* Asks for sleep to be held off and waits for the service to confirm. SLEEPHOLD_OK: the machine
 * stays awake until sleephold_release() or sleephold_close(). On any error the hold stays asked
 * for and the state says what the library does about it (PENDING or FAILED);
 * sleephold_release() withdraws it. Holding twice is holding once. */
SLEEPHOLD_API int sleephold_hold(sleephold* handle, int timeout_ms);

/* Withdraws the hold. *sleep_still_disabled (optional) receives 1 when sleep stays off because
 * other clients of the service still hold it. Without a connection there is no hold to withdraw:
 * SLEEPHOLD_OK at once, *sleep_still_disabled 0. */
SLEEPHOLD_API int sleephold_release(sleephold* handle, int* sleep_still_disabled, int timeout_ms);

/* Asks the service whether it keeps sleep disabled now (for anyone), into *disabled_by_service.
 * A ping is not needed to keep a hold alive: the library does that itself. */
SLEEPHOLD_API int sleephold_ping(sleephold* handle, int* disabled_by_service, int timeout_ms);

/* The system's sleep setting as the service reads it: *sleep_disabled 1 while sleep is off.
 * `text` (optional, `text_size` bytes) receives the service's status text, cut to fit. */
SLEEPHOLD_API int sleephold_status(sleephold* handle, int* sleep_disabled, char* text,
                                   size_t text_size, int timeout_ms);

/* Who holds sleep off now, as the service lists it: `text` (`text_size` bytes, cut to fit)
 * receives lines each ended by a line feed: first how many clients hold, then one line per holder,
 * oldest first, "PID UID SINCE PROGRAM" (SINCE in seconds since the Unix epoch; PROGRAM, the last
 * field, may hold spaces; -1 or "-" when unknown). The service lists at most 16 holders. */
SLEEPHOLD_API int sleephold_holders(sleephold* handle, char* text, size_t text_size,
                                    int timeout_ms);

/* The state now; *error (optional) receives the error that caused it. Never blocks. */
SLEEPHOLD_API sleephold_state sleephold_get_state(sleephold* handle, sleephold_error* error);

/* Sets (or, with null, removes) the state callback. Once this returns, a callback removed or
 * replaced is no longer running and will not be called again. */
SLEEPHOLD_API int sleephold_set_state_callback(sleephold* handle, sleephold_state_fn callback,
                                               void* userdata);

/* NOLINTEND(readability-identifier-naming) */

#ifdef __cplusplus
}
#endif

#endif /* VANTOREL_SLEEPHOLD_H */
