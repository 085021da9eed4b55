/* orlac.h - the flat API, the published result, transport binding and the
 * scripted fake transport.
 *
 * Conventions:
 *  - int results are 0 (or a count) on success and a negative ORRCH_* code on
 *    failure; the message and result JSON of the last operation are published
 *    process-wide and read with orlac_last_error() and orlac_result_json().
 *  - Text pointers returned here belong to the library and stay valid until
 *    the next call of the same function; never free them. The texts of
 *    orlac_last_error, orlac_result_json and orlac_fake_last_request are kept
 *    per thread: another thread's call never changes or frees them.
 *  - The result readers, orlac_bind_http and the orlac_fake_* calls are
 *    thread-safe. The other stateful flat calls share one current listing and
 *    server state and must not run concurrently with each other.
 */
#ifndef ORLAC_H
#define ORLAC_H

#include <stdint.h>

#include "orrch.h"
#include "tarnel-http.h"
#include "tarnel-io.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Published result. */
ORLAC_API const char *orlac_last_error(void);
ORLAC_API const char *orlac_result_json(void);

/* Attaches an extended transport to a version 1 transport (null unbinds). */
ORLAC_API int orlac_bind_http(const tarnel_io *io, const tarnel_http *http);

/* Transport selection for the flat API. */
ORLAC_API int orlac_set_io(const tarnel_io *io);
ORLAC_API int orlac_use_curl(void);
ORLAC_API int orlac_use_fake(void);

/* The handler table's operations with the selected transport. */
ORLAC_API int orlac_handler_validate(const char *settings_json, char *out_json, int cap);
ORLAC_API int orlac_handler_list(const char *settings_json, const char *folder_id, char *out_json,
                                 int cap);
ORLAC_API int orlac_handler_stream_url(const char *settings_json, const char *entry_json,
                                       char *out_json, int cap);
ORLAC_API int orlac_handler_download(const char *settings_json, const char *config_json,
                                     char *out_json, int cap);

/* Information. */
ORLAC_API const char *orlac_version(void);
ORLAC_API const char *orlac_runtime_type(void);
ORLAC_API int orlac_caps(void);

/* Operations that leave their results in process-wide state. */
ORLAC_API const char *orlac_full_url(const char *server_url, const char *port, int use_https);
ORLAC_API int orlac_set_key(const char *key);
ORLAC_API int orlac_validate(const char *full_url, int timeout_ms);
ORLAC_API const char *orlac_server_json(void);
ORLAC_API int orlac_folders(const char *full_url);
ORLAC_API int orlac_list(const char *full_url, const char *folder, const char *relpath);
ORLAC_API int orlac_parse_listing_html(const char *html, const char *page_url);
ORLAC_API int orlac_count(void);
ORLAC_API const char *orlac_item_json(int i);

/* Size and date parsers. */
ORLAC_API int64_t orlac_parse_size(const char *s);
ORLAC_API int64_t orlac_parse_mtime(const char *s);
ORLAC_API int64_t orlac_parse_mtime_order(const char *s, const char *order);

/* Scripted fake transport. */
ORLAC_API void orlac_fake_reset(void);
ORLAC_API int orlac_fake_set(const char *url, int http_code, const char *headers, const char *body);
ORLAC_API int orlac_fake_fail(const char *url, const char *transport_error);
ORLAC_API int orlac_fake_calls(const char *url);
ORLAC_API const char *orlac_fake_last_request(const char *url);

/* Built-in transport accessors (inside the library only; not exported). */
const tarnel_io *orlac_io_curl(void);
const tarnel_http *orlac_http_curl(void);
const tarnel_io *orlac_io_fake(void);
const tarnel_http *orlac_http_fake(void);

#ifdef __cplusplus
}
#endif

#endif /* ORLAC_H */
