# Makes the throwaway update key of the test build: DIR/key.pem (mode 600) and DIR/public_key.h
# defining TOLVIN_TEST_UPDATE_PUBLIC_KEY. Run with -DSIGN=<tolvin-sign> -DDIR=<folder>.
file(MAKE_DIRECTORY ${DIR})
file(REMOVE ${DIR}/key.pem)
execute_process(COMMAND ${SIGN} --keygen ${DIR}/key.pem
                OUTPUT_VARIABLE public_key OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR public_key STREQUAL "")
  message(FATAL_ERROR "tolvin-sign --keygen failed")
endif()
file(WRITE ${DIR}/public_key.h "#define TOLVIN_TEST_UPDATE_PUBLIC_KEY \"${public_key}\"\n")
