// SPDX-License-Identifier: MIT
// For the transport's tests: their peers listen on 127.0.0.1, so a proxy set
// in the caller's environment must not take the requests elsewhere. Including
// this header clears every proxy variable before the tests start; the proxy
// tests set their own.
#ifndef ORLA_PROXY_ENV_TEST_H
#define ORLA_PROXY_ENV_TEST_H

#include <stdlib.h>

namespace {

const char *const k_proxy_vars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                    "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

const struct proxies_cleared {
  proxies_cleared() {
    for (const char *n : k_proxy_vars) unsetenv(n);
  }
} g_proxies_cleared;

}  // namespace

#endif
