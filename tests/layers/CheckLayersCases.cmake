# Runs the layering check (CHECK) on one made-up tree per case under WORK:
# a single file FILE holding the line LINE, and compares the verdict.
#
#   cmake -DCHECK=cmake/CheckLayers.cmake -DWORK=<dir> -P CheckLayersCases.cmake
cmake_minimum_required(VERSION 3.24)

# Each case: FILE | LINE | pass or fail | why.
set(cases
  "parser/Scan.cpp|#include \"zip/ZipArchive.h\"|pass|a lower layer"
  "platform/posix/files.cpp|#include \"platform/win32.h\"|pass|its own folder, from a subfolder"
  "common/Text.h|#include \"Local.h\"|pass|no folder: the including folder's own"
  "common/Text.h|#include <string>|pass|system headers are not layered"
  "parser/APKInfoParser.h|#include \"apkinfo/IAPKParser.h\"|pass|the host interface from the layer that implements it"
  "tools/apkinfo/Module.h|#include \"apkinfo/IAPKParser.h\"|pass|the host interface from above"
  "api/CApi.cpp|#include \"apkinfo/apkinfo.h\"|pass|the C API from its own layer"
  "axml/ManifestFields.h|#include \"parser/APKInfo.h\"|fail|upward: a format reader into the scan"
  "cert/ASN1.cpp|#  include   \"parser/Scan.h\"|fail|upward, however the directive is spaced"
  "zip/ZipArchive.cpp|#include \"axml/Nodes.h\"|fail|siblings do not include each other"
  "common/Bytes.h|#include \"fileaccess/FileAccess.h\"|fail|the bottom includes nothing above it"
  "zip/ZipSource.cpp|#include \"apkinfo/IAPKParser.h\"|fail|the host interface below the parser"
  "parser/Scan.cpp|#include \"apkinfo/apkinfo.h\"|fail|the C API below its layer"
  "parser/Scan.cpp|#include \"apkinfo/Other.h\"|fail|a public header of no layer"
  "cloud/RecordCodec.cpp|#include \"tests/support/ZipWriter.h\"|fail|product code including the tests"
  "android/Rules.cpp|#include \"signing/Signers.h\"|fail|upward: Android's reading into signing"
  "python/module.cpp|#include \"tools/apkinfo/Text.h\"|fail|siblings at the top")

set(n 0)
set(wrong)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 expected)
  list(GET parts 3 why)
  math(EXPR n "${n} + 1")
  set(root ${WORK}/case${n})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/${file} "// case ${n}\n${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    set(got pass)
  else()
    set(got fail)
    # A failure names the file and the include.
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(NOT err MATCHES "${file}" OR NOT err MATCHES "${header}")
      list(APPEND wrong "case ${n} (${why}): the failure does not name ${file} and ${header}:\n${err}")
    endif()
  endif()
  if(NOT got STREQUAL expected)
    list(APPEND wrong "case ${n} (${why}): ${file} with '${line}' should ${expected}, did ${got}\n${err}")
  endif()
endforeach()

if(wrong)
  string(REPLACE ";" "\n" text "${wrong}")
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${n} cases")
