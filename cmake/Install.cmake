# What `cmake --install` puts where (the layout is described in Layout.cmake). Included once every
# folder has defined its targets.
#
# Signed programs are installed byte for byte as the build signed them: they are built with their
# installed run path, and no install step strips or rewrites them.

set(_vt_private_libraries
  vt_dispatch vt_xpc vt_security vt_iokit vt_foundation vt_mediaremote mediascout)
set_target_properties(${_vt_private_libraries} PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${VT_LIBRARY_OUTPUT_DIRECTORY}
  INSTALL_RPATH "$ORIGIN")
install(TARGETS ${_vt_private_libraries} LIBRARY DESTINATION ${VT_PRIVATE_LIBDIR})

# The daemon is started by systemd only; the programs people run go on the PATH. Clients of the
# daemon are root-owned and not readable by others (mode 0711): a process running a file its user
# cannot read is not dumpable, so no other process of that user can attach to a signed client.
install(TARGETS dozeward RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR})
install(TARGETS sleepctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
install(TARGETS pmset mediascout-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages of the programs: people's commands in section 1, the daemon in section 8.
install(FILES ${PROJECT_SOURCE_DIR}/man/sleepctl.1 ${PROJECT_SOURCE_DIR}/man/pmset.1
              ${PROJECT_SOURCE_DIR}/man/mediascout-host.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/dozeward.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# The trust anchor is the root certificate only; no private key of the build is ever installed.
install(FILES ${VT_ANCHOR_FILE} DESTINATION ${VT_DATADIR})

configure_file(${PROJECT_SOURCE_DIR}/packaging/dozeward.service.in
               ${CMAKE_BINARY_DIR}/packaging/dozeward.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/dozeward.service
              ${PROJECT_SOURCE_DIR}/packaging/dozeward.socket
        DESTINATION ${VT_SYSTEMD_UNITDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/dozeward.tmpfiles
        DESTINATION ${VT_TMPFILESDIR} RENAME dozeward.conf)
