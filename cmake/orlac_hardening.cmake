# SPDX-License-Identifier: MIT
# Hardening that Debian's and Android's toolchains expect, for every target of
# the build: stack protector; fortified libc calls where the optimiser can see
# buffer sizes; full RELRO with immediate binding; a non-executable stack; and
# segments aligned for 16 KiB pages, which arm64 kernels with 16 KiB pages
# (and Android 15) require of a library they load.
if(NOT ORLAC_HARDEN)
  return()
endif()

add_compile_options(-fstack-protector-strong)
# _FORTIFY_SOURCE needs optimisation, and the sanitizers intercept the same calls.
if(NOT ORLAC_SANITIZE AND NOT ORLAC_TSAN AND NOT ORLAC_FUZZ)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(-Wl,-z,relro,-z,now -Wl,-z,noexecstack -Wl,-z,max-page-size=16384)
