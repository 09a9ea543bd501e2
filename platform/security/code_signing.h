/* The code-signing interface the daemon calls to read its own signature and compile the
 * requirement it imposes on clients, with C linkage under the names the daemon uses.
 *
 * Objects are opaque and reference counted: every object a Copy or Create function hands out
 * belongs to the caller, who releases it with SecRelease() (C++ callers wrap it in SecPtr, see
 * sec_ptr.h). Get functions return borrowed values that live as long as the object they came
 * from. Results are OSStatus values: errSecSuccess (0) or one of the negative codes below.
 * Nothing is thrown across these functions. All functions are safe on any thread; an object may
 * be shared between threads for reading.
 */
#ifndef VANTOREL_PLATFORM_SECURITY_CODE_SIGNING_H
#define VANTOREL_PLATFORM_SECURITY_CODE_SIGNING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
typedef uint32_t SecCSFlags;
typedef const void* SecTypeRef;

typedef struct SecOpaqueCode* SecCodeRef;             /* running code */
typedef struct SecOpaqueStaticCode* SecStaticCodeRef; /* code on disk */
typedef struct SecOpaqueSigningInfo* SecSigningInformationRef;
typedef struct SecOpaqueCertificate* SecCertificateRef;
typedef struct SecOpaqueData* SecDataRef; /* immutable bytes */
typedef struct SecOpaqueRequirement* SecRequirementRef;

enum {
  kSecCSDefaultFlags = 0,
  /* SecCodeCopySigningInformation: include the team identifier and the certificates. */
  kSecCSSigningInformation = 2,
};

/* NOLINTBEGIN(readability-identifier-naming): the status names the interface's callers use. */
enum {
  errSecSuccess = 0,
  errSecCSParameter = -90001,       /* a null or otherwise invalid argument, or unknown flags */
  errSecCSUnreadable = -90002,      /* the code's file cannot be opened or read */
  errSecCSSignatureFailed = -90003, /* the signature is damaged or does not match the code */
  errSecCSReqInvalid = -90004,      /* the requirement text does not compile */
  errSecCSNoMemory = -90005,
};
/* NOLINTEND(readability-identifier-naming) */

/* Reference counting for every object of this interface; both accept NULL. */
SecTypeRef SecRetain(SecTypeRef object);
void SecRelease(SecTypeRef object);

/* The calling process's own running code (its executable, /proc/self/exe, as it was when this
 * is called). flags must be 0. */
OSStatus SecCodeCopySelf(SecCSFlags flags, SecCodeRef* self);

/* Running code for the executable at `path`, as if a process ran it. This lets tools and tests
 * ask about another program the way a program asks about itself. flags must be 0. */
OSStatus SecCodeCreateWithPath(const char* path, SecCSFlags flags, SecCodeRef* code);

/* The code on disk that `code` runs. flags must be 0. */
OSStatus SecCodeCopyStaticCode(SecCodeRef code, SecCSFlags flags, SecStaticCodeRef* staticCode);

/* What the code's signature says. A signed file's signature is checked first: a damaged
 * signature or one that does not match the file fails with errSecCSSignatureFailed. An unsigned
 * file succeeds with information that has no identifier and no certificates. With
 * kSecCSSigningInformation the team identifier and certificates are included. */
OSStatus SecCodeCopySigningInformation(SecStaticCodeRef code, SecCSFlags flags,
                                       SecSigningInformationRef* information);

/* The signing identifier; NULL when unsigned. */
const char* SecSigningInformationGetIdentifier(SecSigningInformationRef information);
/* The team identifier (the leaf certificate's subject OU); NULL when the signer has none or
 * signing information was not requested. */
const char* SecSigningInformationGetTeamIdentifier(SecSigningInformationRef information);
/* The certificate chain, leaf first; a count of 0 when absent. */
size_t SecSigningInformationGetCertificateCount(SecSigningInformationRef information);
SecCertificateRef SecSigningInformationGetCertificateAtIndex(SecSigningInformationRef information,
                                                             size_t index);

/* The certificate's DER encoding; NULL on failure. */
SecDataRef SecCertificateCopyData(SecCertificateRef certificate);
const uint8_t* SecDataGetBytePtr(SecDataRef data);
size_t SecDataGetLength(SecDataRef data);

/* Compiles a requirement text (NUL-terminated UTF-8). flags must be 0. */
OSStatus SecRequirementCreateWithString(const char* text, SecCSFlags flags,
                                        SecRequirementRef* requirement);

#ifdef __cplusplus
}
#endif

#endif /* VANTOREL_PLATFORM_SECURITY_CODE_SIGNING_H */
