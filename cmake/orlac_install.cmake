# SPDX-License-Identifier: MIT
# What `cmake --install` puts under the prefix: the shared library with its
# SONAME links, the public headers in include/orlac/, a pkg-config file and a
# CMake package (orlac::orlac). The tools install their own files.
include(CMakePackageConfigHelpers)

set(ORLAC_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/orlac CACHE STRING
    "Where the CMake package files are installed, relative to the prefix")
set(ORLAC_PUBLIC_HEADERS
    ${CMAKE_CURRENT_SOURCE_DIR}/include/orlac.h
    ${CMAKE_CURRENT_SOURCE_DIR}/include/orrch.h
    ${CMAKE_CURRENT_SOURCE_DIR}/include/tarnel-http.h
    ${CMAKE_CURRENT_SOURCE_DIR}/include/tarnel-io.h
    ${CMAKE_CURRENT_BINARY_DIR}/include/orlac_version.h)

# Consumers of the installed library see only its headers; yyjson and the
# threads library are private to it.
target_include_directories(orlac INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/orlac>)

install(TARGETS orlac EXPORT orlacTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(FILES ${ORLAC_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orlac
        COMPONENT dev)
install(EXPORT orlacTargets NAMESPACE orlac:: FILE orlacTargets.cmake
        DESTINATION ${ORLAC_INSTALL_CMAKEDIR} COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/orlacConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/orlacConfig.cmake INSTALL_DESTINATION ${ORLAC_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/orlacConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orlacConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/orlacConfigVersion.cmake
        DESTINATION ${ORLAC_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config paths relative to the .pc file's own place, so that an install
# moved elsewhere (cmake --install --prefix, a sysroot) still works.
file(RELATIVE_PATH ORLAC_PC_UP ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ORLAC_PC_UP "${ORLAC_PC_UP}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(ORLAC_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(ORLAC_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/orlac.pc.in ${CMAKE_CURRENT_BINARY_DIR}/orlac.pc
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orlac.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md
              ${CMAKE_CURRENT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# The tool's manual page, written by hand in doc/.
file(GLOB ORLAC_MAN1 ${CMAKE_CURRENT_SOURCE_DIR}/doc/*.1)
if(ORLAC_MAN1)
  install(FILES ${ORLAC_MAN1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()
