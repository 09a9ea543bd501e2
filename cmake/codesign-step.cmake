# One signing step after a link (see vt_codesign in Codesign.cmake): signs FILE, or removes it
# when signing fails so that the next build does not mistake an unsigned output for a finished
# one.
set(options)
if(RUNTIME)
  set(options --options runtime)
endif()
execute_process(
  COMMAND ${CODESIGN} --sign ${LEAF} --key ${KEY} --chain ${CHAIN} --identifier ${IDENTIFIER}
          ${options} ${FILE}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${FILE})
  message(FATAL_ERROR "signing ${FILE} failed; the unsigned output was removed")
endif()
