# The identity the project's programs are signed with, and the anchor the build installs.
#
# Without VT_SIGNING_IDENTITY: the build's own throwaway signer and root (build/signing/), as
# every development build has. With -DVT_SIGNING_IDENTITY=DIR: the vendor's long-lived identity,
# DIR holding
#   anchor.pem         the vendor's root certificate (installed as the platform's trust anchor)
#   signer.pem         the signing certificate (with or without a team in its subject's OU)
#   signer.key         its private key: read in place by the signing step, copied nowhere
#   signer-chain.pem   the signer's issuers, embedded in every signature beside it
# The identity is checked once here (every file present, the chain leading from the signer to the
# anchor, the key belonging to the signer) so that a wrong one stops the configuration instead of
# producing programs that no installed daemon admits. Only public material is ever printed.
#
# Sets VT_SIGNER_CERT, VT_SIGNER_KEY, VT_SIGNER_CHAIN and VT_ANCHOR_SOURCE.

set(VT_SIGNING_IDENTITY "" CACHE PATH
    "Directory with the release signing identity (anchor.pem, signer.pem, signer.key, signer-chain.pem); empty: the build makes a throwaway one")

if(NOT VT_SIGNING_IDENTITY)
  set(VT_SIGNER_CERT ${VT_SIGNING_DIR}/signer.pem)
  set(VT_SIGNER_KEY ${VT_SIGNING_DIR}/signer.key)
  set(VT_SIGNER_CHAIN ${VT_SIGNING_DIR}/signer-chain.pem)
  set(VT_ANCHOR_SOURCE ${VT_SIGNING_DIR}/root.pem)
  return()
endif()

get_filename_component(_vt_identity ${VT_SIGNING_IDENTITY} ABSOLUTE)
foreach(file anchor.pem signer.pem signer.key signer-chain.pem)
  if(NOT EXISTS ${_vt_identity}/${file})
    message(FATAL_ERROR "VT_SIGNING_IDENTITY: ${_vt_identity}/${file} is missing")
  endif()
endforeach()
set(VT_SIGNER_CERT ${_vt_identity}/signer.pem)
set(VT_SIGNER_KEY ${_vt_identity}/signer.key)
set(VT_SIGNER_CHAIN ${_vt_identity}/signer-chain.pem)
set(VT_ANCHOR_SOURCE ${_vt_identity}/anchor.pem)

# The signer must chain to the anchor through the certificates it will carry.
execute_process(
  COMMAND ${VT_OPENSSL_COMMAND} verify -purpose any -CAfile ${VT_ANCHOR_SOURCE}
          -untrusted ${VT_SIGNER_CHAIN} ${VT_SIGNER_CERT}
  RESULT_VARIABLE _vt_result OUTPUT_VARIABLE _vt_out ERROR_VARIABLE _vt_out)
if(NOT _vt_result EQUAL 0)
  message(FATAL_ERROR "VT_SIGNING_IDENTITY: signer.pem does not chain to anchor.pem through "
                      "signer-chain.pem:\n${_vt_out}")
endif()

# The key must be the signer's: both public keys compared (openssl prints only the public half).
execute_process(COMMAND ${VT_OPENSSL_COMMAND} x509 -noout -pubkey -in ${VT_SIGNER_CERT}
                OUTPUT_VARIABLE _vt_cert_public RESULT_VARIABLE _vt_result ERROR_QUIET)
execute_process(COMMAND ${VT_OPENSSL_COMMAND} pkey -pubout -in ${VT_SIGNER_KEY} -passin pass:
                OUTPUT_VARIABLE _vt_key_public RESULT_VARIABLE _vt_key_result ERROR_QUIET)
if(NOT _vt_result EQUAL 0 OR NOT _vt_key_result EQUAL 0 OR
   NOT _vt_cert_public STREQUAL _vt_key_public)
  message(FATAL_ERROR "VT_SIGNING_IDENTITY: signer.key is not the key of signer.pem (or is "
                      "encrypted: the build signs unattended)")
endif()

# Which requirement form the daemon will build from this signer: a team pins the team (and the
# vendor's root); no team pins this very leaf certificate.
execute_process(COMMAND ${VT_OPENSSL_COMMAND} x509 -noout -subject -nameopt multiline
                        -in ${VT_SIGNER_CERT}
                OUTPUT_VARIABLE _vt_subject ERROR_QUIET)
if(_vt_subject MATCHES "organizationalUnitName *= *([^\n]*)")
  message(STATUS "Signing with ${VT_SIGNER_CERT}: team ${CMAKE_MATCH_1}")
else()
  message(STATUS "Signing with ${VT_SIGNER_CERT}: no team (clients must carry this certificate)")
endif()
