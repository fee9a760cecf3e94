# Fails unless apkinfo_result_json gives, for every input, the very line that
# `apkinfo scan --json OPTIONS` prints for it (the C host in MODE: json,
# json-signers or json-verify).
#   cmake -DTOOL=apkinfo -DHOST=test_capi -DMODE=json-signers -DOPTIONS=--signers -DINPUTS=a.apk,b.apk -P CompareJSON.cmake
string(REPLACE "," ";" inputs "${INPUTS}")
string(REPLACE "," ";" options "${OPTIONS}")
execute_process(COMMAND ${TOOL} scan --json ${options} ${inputs} OUTPUT_VARIABLE tool ERROR_QUIET RESULT_VARIABLE toolRc)
execute_process(COMMAND ${HOST} ${MODE} ${inputs} OUTPUT_VARIABLE host RESULT_VARIABLE hostRc)
if(NOT toolRc MATCHES "^[01]$" OR NOT hostRc EQUAL 0)
  message(FATAL_ERROR "the tool answered ${toolRc}, the C host ${hostRc}")
endif()
list(LENGTH inputs count)
string(REGEX MATCHALL "\n" lineEnds "${tool}")
list(LENGTH lineEnds lines)
if(NOT lines EQUAL count)
  message(FATAL_ERROR "the tool printed ${lines} lines for ${count} inputs:\n${tool}")
endif()
if(NOT tool STREQUAL host)
  message(FATAL_ERROR "the C API's JSON differs from the tool's.\ntool:\n${tool}\nC API:\n${host}")
endif()
message(STATUS "${count} inputs, the same JSON")
