# Checks the image of apkinfo.dll as a host's loader sees it: CreateParser is
# the only export, by its undecorated name; every imported DLL is a system
# DLL (no MinGW runtime: libstdc++, libgcc, libwinpthread, zlib1); the
# resources are the string table's blocks 7 and 8 (ids 101 to 124), in
# language 2052 only.
#   cmake -DOBJDUMP=... -DDLL=.../apkinfo.dll -P DllImage.cmake
cmake_minimum_required(VERSION 3.24)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(allowed kernel32.dll user32.dll msvcrt.dll shlwapi.dll advapi32.dll ntdll.dll)
set(names "")
foreach(line ${imports})
  string(REGEX REPLACE "DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  list(APPEND names ${name})
  if(lower MATCHES "libstdc|libgcc|winpthread|zlib|libz")
    message(FATAL_ERROR "apkinfo.dll imports the MinGW runtime DLL ${name}")
  endif()
  if(NOT lower IN_LIST allowed AND NOT lower MATCHES "^api-ms-win-")
    message(FATAL_ERROR "apkinfo.dll imports ${name}, which is not a system DLL")
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "no import table found in ${DLL}")
endif()

# The export name table: "[Ordinal/Name Pointer] Table" followed by lines
# "\t[   0] CreateParser".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no export name table found in ${DLL}")
endif()
string(SUBSTRING "${dump}" ${at} -1 tail)
string(FIND "${tail}" "\n\n" end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${tail}" 0 ${end} tail)
endif()
string(REGEX MATCHALL "\n[ \t]+\\[ *[0-9]+\\] [^\n]+" exports "${tail}")
set(exported "")
foreach(line ${exports})
  string(REGEX REPLACE "^\n[ \t]+\\[ *[0-9]+\\] " "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND exported "${name}")
endforeach()
if(NOT exported STREQUAL "CreateParser")
  message(FATAL_ERROR "apkinfo.dll exports [${exported}], expected exactly [CreateParser]")
endif()

# The resource directory: "Entry: ID: 0x000006" (string table), its blocks
# 0x000007 and 0x000008, and below each a language table whose one entry
# is 0x000804.
string(FIND "${dump}" "The .rsrc Resource Directory section:" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no resource directory found in ${DLL}")
endif()
string(SUBSTRING "${dump}" ${at} -1 rsrc)
# objdump indents each level by two more spaces: a type entry by 3, a block
# (name) entry by 5, a language entry by 7.
string(REGEX MATCHALL "\n[0-9a-fA-F]+ +Entry: ID: 0x[0-9a-fA-F]+" items "${rsrc}")
set(types "")
set(blocks "")
set(languages "")
foreach(item ${items})
  string(REGEX MATCH "^\n[0-9a-fA-F]+( +)Entry: ID: 0x0*([0-9a-fA-F]+)$" parts "${item}")
  string(LENGTH "${CMAKE_MATCH_1}" indent)
  string(TOLOWER "${CMAKE_MATCH_2}" id)
  if(indent EQUAL 3)
    list(APPEND types ${id})
  elseif(indent EQUAL 5)
    list(APPEND blocks ${id})
  else()
    list(APPEND languages ${id})
  endif()
endforeach()
if(NOT types STREQUAL "6" OR NOT blocks STREQUAL "7;8" OR NOT languages STREQUAL "804;804")
  message(FATAL_ERROR "resources: types [${types}], blocks [${blocks}], languages [${languages}]; "
                      "expected the string table (6), blocks [7;8], language 804 (2052) for each")
endif()
message(STATUS "exports: ${exported}; imports: ${names}; string blocks ${blocks}, languages (hex) ${languages}")
