# What `cmake --install` puts under the prefix, and the Debian package that
# `cpack -G DEB` makes of the same files:
#   include/apkinfo/*.h                  the public headers
#   lib/libapkinfo.so.1 (and .so)        the module, SONAME libapkinfo.so.1
#   lib/apkinfo-signing.so               its signing view, loaded on first use
#   lib/cmake/apkinfo/                   find_package(apkinfo) -> apkinfo::apkinfo
#   lib/pkgconfig/apkinfo.pc             pkg-config --cflags --libs apkinfo
#   bin/apkinfo                          the tool, when it is built
#   share/man/man1/apkinfo.1             its manual page
#   share/bash-completion/completions/apkinfo
#   share/apkinfo/schemas/*.schema.json  the JSON Schema of each JSON output
#   share/doc/apkinfo/                   README.md and the reference pages of docs/
include(CMakePackageConfigHelpers)

set(APKINFO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/apkinfo)

install(TARGETS apkinfo EXPORT apkinfoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS apkinfo_signing_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/apkinfo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.h")
install(EXPORT apkinfoTargets NAMESPACE apkinfo:: DESTINATION ${APKINFO_CMAKE_DIR} COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/apkinfoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/apkinfoConfig.cmake INSTALL_DESTINATION ${APKINFO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/apkinfoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/apkinfoConfig.cmake
  ${PROJECT_BINARY_DIR}/package/apkinfoConfigVersion.cmake
  DESTINATION ${APKINFO_CMAKE_DIR} COMPONENT development)

# The .pc file finds the prefix from its own place, so that a tree installed
# with `cmake --install --prefix DIR` (or moved) still describes itself.
file(RELATIVE_PATH APKINFO_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" APKINFO_PC_TO_PREFIX "${APKINFO_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/apkinfo.pc.in ${PROJECT_BINARY_DIR}/package/apkinfo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/apkinfo.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(TARGET apkinfo_tool)
  install(TARGETS apkinfo_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/apkinfo/apkinfo.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/apkinfo/apkinfo.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME apkinfo COMPONENT runtime)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/schemas/ DESTINATION ${CMAKE_INSTALL_DATADIR}/apkinfo/schemas
  COMPONENT runtime FILES_MATCHING PATTERN "*.schema.json")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime
  FILES_MATCHING PATTERN "*.md")

# One Debian package with everything above, installed under /usr.
set(CPACK_PACKAGE_NAME apkinfo)
set(CPACK_PACKAGE_VENDOR "apkinfo")
set(CPACK_PACKAGE_CONTACT "apkinfo maintainers <apkinfo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Android package analysis module and command line tool")
set(CPACK_PACKAGE_DESCRIPTION
  "apkinfo scans Android packages (APK files): package name, version code and the MD5\n\
fingerprint of each signer's certificate, keyed records, cloud query packets and reply\n\
decoding. The package holds the apkinfo tool, the shared library libapkinfo.so.1, its\n\
headers, a CMake package and a pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
