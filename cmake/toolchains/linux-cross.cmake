# SPDX-License-Identifier: MIT
# Common part of the cross toolchain files: Debian's cross compiler for
# ORLAC_TRIPLE, its libc under /usr/ORLAC_TRIPLE, and a sysroot holding the
# target's yyjson and GoogleTest (ORLAC_SYSROOT, unpacked packages; nothing is
# installed system-wide). Tests run through ORLAC_EMULATOR when it is set.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ORLAC_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ORLAC_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ORLAC_MULTIARCH})

set(ORLAC_SYSROOT "" CACHE PATH "Directory with the target's yyjson and GoogleTest")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORLAC_SYSROOT)
set(CMAKE_FIND_ROOT_PATH /usr/${ORLAC_TRIPLE} ${ORLAC_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Where the target's shared libraries are found when its programs run here.
set(ORLAC_TARGET_LIBPATH /usr/${ORLAC_TRIPLE}/lib:${ORLAC_SYSROOT}/usr/lib/${ORLAC_MULTIARCH})
