# Code signing at build time.
#
# The build makes its own signing material with the openssl command, once per build tree, in
# ${VT_SIGNING_DIR} (build/signing/): root and intermediate CAs, the project's signer and a few
# test signers (see make-signing-material.sh). Nothing of it is committed. The root is copied to
# ${VT_ANCHOR_FILE} (Layout.cmake), where the code-signing library looks for the platform's root
# certificate; Install.cmake installs it to the same place relative to the installed library.
#
# vt_codesign(<target> IDENTIFIER <id> [RUNTIME] [LEAF <name>]) signs the target's output right
# after every link with build/bin/codesign, using build/signing/<name>.pem (default: signer). The
# debug information goes to <output>.debug beside the program first (see codesign-step.cmake).
# Every program is signed with the hardened runtime option and links
# platform/security/hardened_runtime.c, which makes it non-dumpable before any of its own code
# runs; and it is left readable by its owner alone (0711), so that the kernel makes it
# non-dumpable from its exec on, before even that (the daemon admits nothing else). RUNTIME is
# still accepted and changes nothing.

find_program(VT_OPENSSL_COMMAND openssl REQUIRED)

set(VT_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
set(_vt_signers signer team-signer quote-team-signer other-signer other-team-signer)

set(_vt_signing_files ${VT_SIGNING_DIR}/root.pem ${VT_SIGNING_DIR}/intermediate.pem)
foreach(signer ${_vt_signers})
  list(APPEND _vt_signing_files
    ${VT_SIGNING_DIR}/${signer}.pem ${VT_SIGNING_DIR}/${signer}.key
    ${VT_SIGNING_DIR}/${signer}-chain.pem)
endforeach()

add_custom_command(
  OUTPUT ${_vt_signing_files} ${VT_ANCHOR_FILE}
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make-signing-material.sh ${VT_OPENSSL_COMMAND}
          ${VT_SIGNING_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${VT_SIGNING_DIR}/root.pem ${VT_ANCHOR_FILE}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make-signing-material.sh
  COMMENT "Generating the build's signing keys and certificates in ${VT_SIGNING_DIR}"
  VERBATIM)
add_custom_target(vt_signing_material ALL DEPENDS ${_vt_signing_files} ${VT_ANCHOR_FILE})

function(vt_codesign target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RUNTIME" "IDENTIFIER;LEAF" "")
  if(NOT arg_IDENTIFIER OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vt_codesign(${target} IDENTIFIER <id> [RUNTIME] [LEAF <name>])")
  endif()
  if(NOT arg_LEAF)
    set(arg_LEAF signer)
  endif()
  set(leaf ${VT_SIGNING_DIR}/${arg_LEAF}.pem)
  set(runtime runtime)
  # What the runtime option promises, the program does from its first instruction on.
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/security/hardened_runtime.c)

  add_dependencies(${target} codesign vt_signing_material)
  # New keys or a changed signing step make the target link again, and so be signed again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${leaf}
               ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/codesign-step.cmake)
  # Signing runs after every link (a fresh, unsigned output) and nowhere else. The step removes
  # the output when signing fails, so the next build links and signs again instead of taking
  # the unsigned file as up to date.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -DCODESIGN=$<TARGET_FILE:codesign>
            -DLEAF=${leaf}
            -DKEY=${VT_SIGNING_DIR}/${arg_LEAF}.key
            -DCHAIN=${VT_SIGNING_DIR}/${arg_LEAF}-chain.pem
            -DIDENTIFIER=${arg_IDENTIFIER}
            -DRUNTIME=${runtime}
            -DFILE=$<TARGET_FILE:${target}>
            -DOBJCOPY=${CMAKE_OBJCOPY}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/codesign-step.cmake
    COMMENT "Signing ${target} as ${arg_IDENTIFIER}"
    VERBATIM)
endfunction()
