# SPDX-License-Identifier: MIT
# 32-bit ARM with hardware floating point (Debian armhf), tests run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ORLAC_TRIPLE arm-linux-gnueabihf)
set(ORLAC_MULTIARCH arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${ORLAC_TRIPLE} -E
    LD_LIBRARY_PATH=${ORLAC_TARGET_LIBPATH})
