# cmake -DIN=FILE -DOUT=FILE.gz -P gzip.cmake: compresses FILE the way Debian wants a package's
# manual pages and changelog, at the highest level and without a name or a time stamp inside, so
# that the same source gives the same bytes.
execute_process(COMMAND gzip -9 -n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip ${IN}: ${status}")
endif()
