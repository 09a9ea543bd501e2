# Where the project's files go: Debian's layout through GNUInstallDirs, and the build tree laid
# out the same way relative to its programs.
#
# Installed (prefix /usr):
#   /usr/libexec/dozeward                          the daemon
#   /usr/bin/{sleepctl,pmset,mediascout-host}      the programs people and the daemon run
#   /usr/lib/<multiarch>/vantorel/                 the project's private shared libraries
#   /usr/lib/<multiarch>/libvantorel-sleephold.so  the SDK for applications, with its header in
#                                                  /usr/include/vantorel/, its pkg-config file
#                                                  and /usr/bin/codesign
#   /usr/share/vantorel/anchor.pem                 the code-signing trust anchor
#   /lib/systemd/system/dozeward.{socket,service}  the units; /usr/lib/tmpfiles.d/dozeward.conf
#
# Programs find each other by paths relative to their own file, never through the build tree:
# an executable's run path is $ORIGIN/../lib/<multiarch>/vantorel, the libraries find each other
# with $ORIGIN, the code-signing library finds the anchor at ../../../share/vantorel/anchor.pem
# from its own directory, mediascout-host loads the bridge from the library directory, and the
# daemon runs the pmset beside it in ../bin. The build tree has the same shape (build/bin,
# build/lib/<multiarch>/vantorel, build/share/vantorel), so the very files the build signs are the
# ones that get installed: nothing rewrites a run path or strips a program on the way.

# A Debian layout unless the prefix is chosen; the packages are built from this configuration.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Installation prefix" FORCE)
endif()
include(GNUInstallDirs)

set(VT_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/vantorel)
set(VT_DATADIR ${CMAKE_INSTALL_DATADIR}/vantorel)
# Units belong to systemd's own directory under /usr; under any other prefix, to the prefix.
# -DVT_SYSTEMD_UNITDIR= and -DVT_TMPFILESDIR= choose others.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_vt_systemd_root "")
else()
  set(_vt_systemd_root ${CMAKE_INSTALL_PREFIX})
endif()
if(NOT DEFINED VT_SYSTEMD_UNITDIR)
  set(VT_SYSTEMD_UNITDIR ${_vt_systemd_root}/lib/systemd/system)
endif()
if(NOT DEFINED VT_TMPFILESDIR)
  set(VT_TMPFILESDIR ${CMAKE_INSTALL_PREFIX}/lib/tmpfiles.d)
endif()

# The relative paths built into the programs. Both directories of executables must reach the
# libraries by the same path, since one run path serves the build tree's bin/ and the daemon's
# installed libexec/.
function(_vt_relative out from to)
  file(RELATIVE_PATH path ${CMAKE_INSTALL_PREFIX}/${from} ${CMAKE_INSTALL_PREFIX}/${to})
  set(${out} ${path} PARENT_SCOPE)
endfunction()
_vt_relative(VT_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_BINDIR} ${VT_PRIVATE_LIBDIR})
_vt_relative(_vt_from_libexec ${CMAKE_INSTALL_LIBEXECDIR} ${VT_PRIVATE_LIBDIR})
if(NOT _vt_from_libexec STREQUAL VT_LIBDIR_FROM_BINDIR)
  message(FATAL_ERROR "bin/ and libexec/ must sit at the same depth (the programs' run path)")
endif()
_vt_relative(VT_BINDIR_FROM_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR} ${CMAKE_INSTALL_BINDIR})
_vt_relative(VT_ANCHOR_FROM_LIBDIR ${VT_PRIVATE_LIBDIR} ${VT_DATADIR}/anchor.pem)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_BINDIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(VT_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${VT_PRIVATE_LIBDIR})
set(VT_ANCHOR_FILE ${CMAKE_BINARY_DIR}/${VT_DATADIR}/anchor.pem)

# Built with the run path they are installed with, so that installing changes no byte of a
# signed program. Libraries shipped together override it with $ORIGIN (Install.cmake).
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN/${VT_LIBDIR_FROM_BINDIR}")
