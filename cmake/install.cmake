# What `cmake --install` puts under the prefix:
#   lib/libwmlfilter.so.X.Y.Z (SONAME libwmlfilter.so.X) and its links,
#   include/wmlfilter.h and wmlroutines.def,
#   bin/wmlconv, which finds the plug-in through its run path ../lib,
#   share/man/man1/wmlconv.1,
#   lib/cmake/wmlfilter/ (find_package(wmlfilter) -> wmlfilter::wmlfilter),
#   lib/pkgconfig/wmlfilter.pc.
include(CMakePackageConfigHelpers)

install(TARGETS wmlfilter EXPORT wmlfilterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/wmlfilter.h ${CMAKE_SOURCE_DIR}/include/wmlroutines.def
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

file(RELATIVE_PATH WML_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(wmlconv PROPERTIES INSTALL_RPATH "$ORIGIN/${WML_BIN_TO_LIB}")
install(TARGETS wmlconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/doc/wmlconv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(WML_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/wmlfilter)
install(EXPORT wmlfilterTargets NAMESPACE wmlfilter:: DESTINATION ${WML_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/wmlfilterConfig.cmake.in
  ${CMAKE_BINARY_DIR}/wmlfilterConfig.cmake INSTALL_DESTINATION ${WML_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/wmlfilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/wmlfilterConfig.cmake ${CMAKE_BINARY_DIR}/wmlfilterConfigVersion.cmake
  DESTINATION ${WML_CMAKE_DIR})

# Relative to the .pc file, so that the prefix can move (cmake --install --prefix).
file(RELATIVE_PATH WML_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" WML_PC_TO_PREFIX "${WML_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/wmlfilter.pc.in ${CMAKE_BINARY_DIR}/wmlfilter.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/wmlfilter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
