# SPDX-License-Identifier: MIT
# yyjson, the JSON reader: the system's package by default, or compiled from a
# source tree into the library (ORLAC_BUNDLED_YYJSON) for platforms that ship
# no package of it, such as Android. Either way the target is yyjson::yyjson.
if(NOT ORLAC_BUNDLED_YYJSON)
  find_package(yyjson CONFIG REQUIRED)
  return()
endif()

set(_orlac_yyjson_c ${ORLAC_YYJSON_SOURCE_DIR}/src/yyjson.c)
if(NOT EXISTS ${_orlac_yyjson_c})
  message(FATAL_ERROR "ORLAC_BUNDLED_YYJSON=ON needs ORLAC_YYJSON_SOURCE_DIR, a yyjson source tree "
                      "with src/yyjson.c (got '${ORLAC_YYJSON_SOURCE_DIR}')")
endif()
# Position-independent and hidden: its functions end up inside the shared
# library without becoming exports of it.
add_library(orlac_yyjson STATIC ${_orlac_yyjson_c})
target_include_directories(orlac_yyjson SYSTEM PUBLIC ${ORLAC_YYJSON_SOURCE_DIR}/src)
target_compile_options(orlac_yyjson PRIVATE -fvisibility=hidden -w)
set_target_properties(orlac_yyjson PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99
                                              LINKER_LANGUAGE C)
add_library(yyjson::yyjson ALIAS orlac_yyjson)
unset(_orlac_yyjson_c)
