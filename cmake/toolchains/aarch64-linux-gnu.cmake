# SPDX-License-Identifier: MIT
# 64-bit ARM (Debian arm64), tests run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ORLAC_TRIPLE aarch64-linux-gnu)
set(ORLAC_MULTIARCH aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${ORLAC_TRIPLE} -E
    LD_LIBRARY_PATH=${ORLAC_TARGET_LIBPATH})
