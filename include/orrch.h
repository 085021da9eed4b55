/* SPDX-License-Identifier: MIT */
/* orrch.h - the player's content-handler interface.
 *
 * Conventions of this interface:
 *  - Every operation returns an ORRCH_* code: 0 on success, a negative code on
 *    failure, and writes one NUL-terminated JSON text into the caller's buffer
 *    `out` of `cap` bytes (the empty text when the result does not fit).
 *  - Texts passed in are NUL-terminated and may be null; the library keeps no
 *    pointer to them after the call returns.
 *  - The operations keep no state of their own and may run on several threads
 *    at once. The last error and result are also published process-wide and
 *    can be read with orlac_last_error() and orlac_result_json() (orlac.h).
 *  - The library starts no threads, except during list, and each of those is
 *    started for that call and joined before it returns: with the optional
 *    setting "ExactSizes", the size probes of an HTML index run on up to
 *    "ProbeThreads" threads (1 to 16, default 4; what the transport must then
 *    allow is in tarnel-http.h); and a listing of 32768 entries or more is
 *    written into `out` on up to "WriterThreads" threads (1 to 16; absent,
 *    one per processor up to 8; 1 keeps the writing on the calling thread),
 *    which call nothing of the host's.
 */
#ifndef ORRCH_H
#define ORRCH_H

/**
 * @file orrch.h
 * @brief The player's content-handler table and its result codes.
 */

#include "tarnel-io.h"

/** Marks a function of the library's interface (exported when the library is built). */
#if defined(ORLAC_BUILDING) && defined(__GNUC__)
#define ORLAC_API __attribute__((visibility("default")))
#else
#define ORLAC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Result codes of every operation: 0 or a negative code. */
enum orrch_code {
  ORRCH_OK = 0,               /**< success */
  ORRCH_E_AUTH = -1,          /**< the server refused access (HTTP 401, 403, 407) */
  ORRCH_E_NOTFOUND = -2,      /**< no such folder or file (HTTP 404, 410), or an unusable path */
  ORRCH_E_RATE = -3,          /**< the server asks to slow down (HTTP 429) */
  ORRCH_E_NETWORK = -4,       /**< the transport failed, HTTP 408 or a status of 500 and above */
  ORRCH_E_PROTOCOL = -5,      /**< an unexpected answer; also out of memory */
  ORRCH_E_NOTSUPPORTED = -6,  /**< the operation is not offered (download) */
  ORRCH_E_REFUSED_WRITE = -7, /**< declared by the interface; never returned by this library */
  ORRCH_E_CONFIG = -8,        /**< bad settings or entry, no usable transport, an unusable URL */
  ORRCH_E_BUFFER = -9         /**< the output buffer is absent or too small for the result */
};

/**
 * @brief The content-handler table the player asks for with orrch_get().
 *
 * Each operation takes the host's transport (@p io; the extended transport
 * bound to it with orlac_bind_http() is used when there is one), the source's
 * settings JSON, its own argument, and a caller's buffer @p out of @p cap
 * bytes that receives one JSON text: the result, or the envelope
 * {"error":"...","code":N} on failure. Every pointer argument is read during
 * the call only and may be null. Operations may run on several threads at once.
 */
typedef struct orrch_handler {
  /** The constant text "ORLA". */
  const char *runtime_type;
  /** Capability bits: 35. */
  unsigned int caps;
  /**
   * Proves the server named by the settings is ORLA 1.1.0.0 or later and writes
   * the settings to store: {"FullUrl":...,"RuntimeType":"ORLA"}, with a new
   * "ID" when the settings carry none.
   * Returns an ORRCH_* code.
   */
  int (*validate)(const tarnel_io *io, const char *settings_json, char *out, int cap);
  /**
   * Lists the folder @p folder_id ("/Shared/path"), or the shared folders for a
   * null, empty or "/" identifier, as {"items":[...]}. Returns an ORRCH_* code.
   */
  int (*list)(const tarnel_io *io, const char *settings_json, const char *folder_id, char *out,
              int cap);
  /**
   * Turns the file item @p entry_json (from a listing) into {"url":...} with a
   * "headers" object carrying the Authorization header when a key is set. Makes
   * no request. Returns an ORRCH_* code.
   */
  int (*stream_url)(const tarnel_io *io, const char *settings_json, const char *entry_json,
                    char *out, int cap);
  /** Refuses: the source is read-only. Returns ORRCH_E_NOTSUPPORTED. */
  int (*download)(const tarnel_io *io, const char *settings_json, const char *config_json,
                  char *out, int cap);
} orrch_handler;

/**
 * @brief Returns the library's handler table.
 * @return A pointer to one constant table that lives as long as the library
 * is loaded; never null, never freed. Thread-safe.
 * @code
 * const orrch_handler *t = orrch_get();
 * char out[65536];
 * int rc = t->list(&my_io, settings_json, "/Music/Albums", out, sizeof out);
 * if (rc != ORRCH_OK) fprintf(stderr, "%s\n", orlac_last_error());
 * @endcode
 */
ORLAC_API const orrch_handler *orrch_get(void);

#ifdef __cplusplus
}
#endif

#endif /* ORRCH_H */
