# One signing step after a link (see vt_codesign in Codesign.cmake): moves FILE's debug
# information and symbol table to FILE.debug (linked by .gnu_debuglink, which gdb and the
# symbolizers follow), leaving FILE stripped as a packaged program must be, then signs FILE, or
# removes it when a step fails so that the next build does not mistake an unsigned output for a
# finished one.
#
# The signature covers every byte of the program, and a client's signature is checked on every
# connection, so a program that carried its debug information would be hashed several times
# over at each start and admission (a few MiB instead of a few hundred KiB).
function(fail what)
  file(REMOVE ${FILE})
  message(FATAL_ERROR "${what} ${FILE} failed; the unsigned output was removed")
endfunction()

if(OBJCOPY)
  execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${FILE} ${FILE}.debug
                  RESULT_VARIABLE result)
  if(result EQUAL 0)
    execute_process(
      COMMAND ${OBJCOPY} --strip-all --add-gnu-debuglink=${FILE}.debug ${FILE}
      RESULT_VARIABLE result)
  endif()
  if(NOT result EQUAL 0)
    fail("separating the debug information of")
  endif()
endif()

set(options)
if(RUNTIME)
  set(options --options runtime)
endif()
execute_process(
  COMMAND ${CODESIGN} --sign ${LEAF} --key ${KEY} --chain ${CHAIN} --identifier ${IDENTIFIER}
          ${options} ${FILE}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  fail("signing")
endif()
# Readable by its owner alone: a program its user cannot read is not dumpable from its exec on.
file(CHMOD ${FILE} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
