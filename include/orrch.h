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
 */
#ifndef ORRCH_H
#define ORRCH_H

#include "tarnel-io.h"

#if defined(ORLAC_BUILDING) && defined(__GNUC__)
#define ORLAC_API __attribute__((visibility("default")))
#else
#define ORLAC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum orrch_code {
  ORRCH_OK = 0,
  ORRCH_E_AUTH = -1,
  ORRCH_E_NOTFOUND = -2,
  ORRCH_E_RATE = -3,
  ORRCH_E_NETWORK = -4,
  ORRCH_E_PROTOCOL = -5,
  ORRCH_E_NOTSUPPORTED = -6,
  ORRCH_E_REFUSED_WRITE = -7,
  ORRCH_E_CONFIG = -8,
  ORRCH_E_BUFFER = -9
};

typedef struct orrch_handler {
  const char *runtime_type;
  unsigned int caps;
  int (*validate)(const tarnel_io *io, const char *settings_json, char *out, int cap);
  int (*list)(const tarnel_io *io, const char *settings_json, const char *folder_id, char *out,
              int cap);
  int (*stream_url)(const tarnel_io *io, const char *settings_json, const char *entry_json,
                    char *out, int cap);
  int (*download)(const tarnel_io *io, const char *settings_json, const char *config_json,
                  char *out, int cap);
} orrch_handler;

/* Returns the library's constant handler table. */
ORLAC_API const orrch_handler *orrch_get(void);

#ifdef __cplusplus
}
#endif

#endif /* ORRCH_H */
