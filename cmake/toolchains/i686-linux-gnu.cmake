# SPDX-License-Identifier: MIT
# 32-bit x86 (Debian i386). Tests run natively, started through the target's
# own dynamic loader so that no i386 library needs to be installed.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ORLAC_TRIPLE i686-linux-gnu)
set(ORLAC_MULTIARCH i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/${ORLAC_TRIPLE}/lib/ld-linux.so.2 --library-path
    ${ORLAC_TARGET_LIBPATH})
