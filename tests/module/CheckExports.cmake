# Fails unless the module's dynamic symbol table defines CreateParser alone.
#   cmake -DNM=nm -DMODULE=libapkinfo.so -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}: ${err}")
endif()
string(STRIP "${out}" out)
string(REPLACE "\n" ";" symbols "${out}")
list(LENGTH symbols count)
if(NOT count EQUAL 1 OR NOT out MATCHES "^[0-9a-fA-F]+ T CreateParser$")
  message(FATAL_ERROR "${MODULE} must define CreateParser alone; it defines:\n${out}")
endif()
message(STATUS "exports: ${out}")
