/* Message digests with C linkage, under the names the daemon uses. Stateless; safe on any
 * thread. */
#ifndef VANTOREL_PLATFORM_SECURITY_COMMON_DIGEST_H
#define VANTOREL_PLATFORM_SECURITY_COMMON_DIGEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CC_LONG;
/* NOLINTNEXTLINE(readability-identifier-naming): the name the digest's callers use. */
enum { CC_SHA1_DIGEST_LENGTH = 20 };

/* Writes the SHA-1 of `len` bytes at `data` to `md` (CC_SHA1_DIGEST_LENGTH bytes) and returns
 * `md`; NULL on failure. */
unsigned char* CC_SHA1(const void* data, CC_LONG len, unsigned char* md);

#ifdef __cplusplus
}
#endif

#endif /* VANTOREL_PLATFORM_SECURITY_COMMON_DIGEST_H */
