# Runs the string table generator on the resource scripts of
# tests/fixtures/res and checks what it makes of each: the code units of
# every entry, or the line it stops at.
#   cmake -DGENERATOR=cmake/RcStringTable.cmake -DFIXTURES=tests/fixtures/res
#         -DWORK=<dir> -P CheckStringTable.cmake
set(failures 0)

function(generate rc result output errors)
  execute_process(COMMAND ${CMAKE_COMMAND} -DRC_FILE=${FIXTURES}/${rc} -DOUT_FILE=${WORK}/${rc}.cpp
                          -P ${GENERATOR}
    RESULT_VARIABLE rc_ ERROR_VARIABLE err_ OUTPUT_QUIET)
  set(${result} ${rc_} PARENT_SCOPE)
  set(${errors} "${err_}" PARENT_SCOPE)
  if(rc_ EQUAL 0)
    file(READ ${WORK}/${rc}.cpp out_)
    set(${output} "${out_}" PARENT_SCOPE)
  endif()
endfunction()

# CMake wraps the messages it prints, so white space is compared loosely.
function(expect_text haystack needle why)
  string(REGEX REPLACE "[ \t\r\n]+" " " haystack "${haystack}")
  string(FIND "${haystack}" "${needle}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "missing (${why}): ${needle}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${WORK})
file(REMOVE ${WORK}/entries.rc.cpp)

generate(entries.rc result out err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "entries.rc should generate: ${err}")
endif()
expect_text("${out}" "kString1[] = {0x61, 0x3b, 0x62, 0x5b, 0x63, 0x5d, 0x64, 0};"
            "';', '[' and ']' kept as they are")
expect_text("${out}" "{1, kString1, 7}," "7 units")
expect_text("${out}" "kString16[] = {0x71, 0x22, 0x75, 0x5c, 0x22, 0x6f, 0xa, 0x9, 0xd, 0};"
            "a doubled quote and the escapes \\\\ \\\" \\n \\t \\r; 0x10 is id 16")
expect_text("${out}" "{16, kString16, 9}," "9 units")
expect_text("${out}" "kString65535[] = {0xd83d, 0xde00, 0x4e2d, 0};"
            "U+1F600 as a surrogate pair, then U+4E2D")
expect_text("${out}" "{65535, kString65535, 3}," "3 units")
expect_text("${out}" "kString7[] = {0};" "an empty text")
expect_text("${out}" "const size_t kStringTableSize = 4;" "four entries")

# Each of these stops the build, naming the line.
foreach(case
    "unknown-escape.rc|unknown-escape.rc:3: escape \\x is not supported"
    "bad-utf8.rc|bad-utf8.rc:3: UTF-8 sequence cut short"
    "duplicate-id.rc|duplicate-id.rc:4: string id 5 appears twice"
    "symbolic-id.rc|symbolic-id.rc:3: not a string table entry"
    "unclosed-table.rc|unclosed-table.rc: string table not closed")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 rc)
  list(GET parts 1 message)
  generate(${rc} result out err)
  if(result EQUAL 0)
    message(SEND_ERROR "${rc} should not generate")
  else()
    expect_text("${err}" "${message}" "${rc}")
  endif()
endforeach()
