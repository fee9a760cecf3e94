# Fails, naming each file, when a C or C++ source under ROOT (build trees,
# fixtures and corpora aside) is named by no CMakeLists.txt: with the source
# lists written out, a new file that nobody listed would be silently left out
# of every build.
#
#   cmake -DROOT=<source tree> -P cmake/CheckListed.cmake
cmake_minimum_required(VERSION 3.24)
if(NOT ROOT)
  message(FATAL_ERROR "CheckListed.cmake: ROOT not set")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/TreeChecks.cmake)

file(GLOB_RECURSE lists RELATIVE ${ROOT} ${ROOT}/CMakeLists.txt ${ROOT}/*/CMakeLists.txt)
set(listed "")
foreach(list IN LISTS lists)
  if(list MATCHES "^build")
    continue()
  endif()
  file(READ ${ROOT}/${list} text)
  get_filename_component(dir ${list} DIRECTORY)
  # Each name as written, resolved against the folder of its CMakeLists.txt.
  string(REGEX MATCHALL "[A-Za-z0-9_./-]+\\.(cpp|cc|c)" names "${text}")
  foreach(name IN LISTS names)
    string(REGEX REPLACE "^.*(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)}/" "" name "${name}")
    if(dir)
      string(APPEND listed ";${dir}/${name};${name}")
    else()
      string(APPEND listed ";${name}")
    endif()
  endforeach()
  string(REGEX MATCHALL "_SOURCE_DIR}/[A-Za-z0-9_./-]+\\.(cpp|cc|c)" rooted "${text}")
  foreach(name IN LISTS rooted)
    string(REGEX REPLACE "^_SOURCE_DIR}/" "" name "${name}")
    string(APPEND listed ";${name}")
  endforeach()
endforeach()

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.cpp ${ROOT}/*.cc ${ROOT}/*.c)
set(missing)
foreach(source IN LISTS sources)
  if(source MATCHES "^(build|\\.git)/" OR source MATCHES "/(fixtures|corpus|regressions)/")
    continue()
  endif()
  if(NOT source IN_LIST listed)
    list(APPEND missing ${source})
  endif()
endforeach()

apkinfo_fail_listing("${missing}" "source(s) in no CMakeLists.txt")
message(STATUS "every source is listed")
