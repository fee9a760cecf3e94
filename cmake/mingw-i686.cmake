# Cross build of the 32-bit Windows DLL with Debian's MinGW-w64 (i686, posix
# thread model: the win32 model lacks std::mutex). The C and C++ runtimes,
# winpthread and zlib are linked statically so that apkinfo.dll imports only
# system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(APKINFO_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${APKINFO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${APKINFO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${APKINFO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${APKINFO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libz.a rather than the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine.
find_program(APKINFO_WINE wine)
if(APKINFO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${APKINFO_WINE})
endif()
