/* SPDX-License-Identifier: MIT */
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
 *  - The library may be unloaded (dlclose) while threads that read its texts
 *    live on: unloading releases every thread's copies, and those threads
 *    later end without calling into it. Call nothing of it, and use no text
 *    it returned, once the unload has begun; no thread may be ending while
 *    dlclose runs.
 */
#ifndef ORLAC_H
#define ORLAC_H

/**
 * @file orlac.h
 * @brief The flat API: published result, transport binding and selection,
 * handler wrappers, operations with process-wide results, parsers and the
 * scripted fake transport.
 *
 * A typical offline session with the fake transport:
 * @code
 * orlac_use_fake();
 * orlac_fake_set("http://127.0.0.1:8080/api/Version", 200, NULL, "1.2.0.0");
 * if (orlac_validate("http://127.0.0.1:8080", 0) == 0)
 *   printf("%s\n", orlac_server_json());
 * else
 *   printf("error: %s\n", orlac_last_error());
 * @endcode
 */

#include <stdint.h>

#include "orlac_version.h"
#include "orrch.h"
#include "tarnel-http.h"
#include "tarnel-io.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Published result. */

/**
 * @brief The message of the last failed operation, or the empty text after a
 * success.
 *
 * Every handler operation and every flat operation that can fail publishes
 * here (process-wide, whichever thread ran it).
 * @return A NUL-terminated text owned by the library, never null; it is this
 * thread's copy and stays valid until this thread calls orlac_last_error()
 * again. Never free it.
 * @note Thread-safe.
 */
ORLAC_API const char *orlac_last_error(void);

/**
 * @brief The JSON text of the last result: a report or listing after a
 * success, the envelope {"error":...,"code":...} after a failure.
 * @return A NUL-terminated text owned by the library, "{}" when nothing has
 * been published, {"error":"out of memory","code":-5} when memory for this
 * thread's copy ran out; this thread's copy, valid until this thread calls
 * orlac_result_json() again. Never free it.
 * @note Thread-safe.
 */
ORLAC_API const char *orlac_result_json(void);

/**
 * @brief Attaches an extended transport to a version 1 transport, or detaches
 * it when @p http is null.
 *
 * The handler operations receive only a tarnel_io; the library finds the bound
 * tarnel_http again by the pair (io->http_get, io->ctx), so a copy of @p io at
 * another address finds the same binding. At most 8 bindings exist at once.
 * @param io The version 1 transport; read during the call only.
 * @param http The extended transport, or null to unbind. The library keeps this
 * pointer: the record must stay valid until it is unbound.
 * @return 0 on success (also when unbinding a transport that is not bound);
 * ORRCH_E_CONFIG when @p io is null or has no http_get, when @p http has a
 * struct_size below sizeof(tarnel_http), an abi other than 1 or no request,
 * or when all 8 bindings are taken.
 * @note Thread-safe.
 * @code
 * static const tarnel_http my_http = {sizeof my_http, 1, &my_ctx, my_request, my_free};
 * orlac_bind_http(&my_io, &my_http);
 * t->list(&my_io, settings_json, "/Music", out, sizeof out);  // header lines, redirects
 * @endcode
 */
ORLAC_API int orlac_bind_http(const tarnel_io *io, const tarnel_http *http);

/* Transport selection for the flat API. */

/**
 * @brief Selects the transport that the flat API's calls use.
 * @param io The host's transport, copied: the record need not outlive the
 * call, but its ctx and functions must stay usable while selected. Null
 * deselects the transport.
 * @return 0; ORRCH_E_CONFIG when @p io has no http_get (the selection is
 * then unchanged).
 * @note Thread-safe, but must not be called while a flat operation that uses
 * the selected transport is running.
 */
ORLAC_API int orlac_set_io(const tarnel_io *io);

/**
 * @brief Asks for a built-in network transport. The library has none (it opens
 * no socket); the host supplies its own with orlac_set_io().
 * @return ORRCH_E_NOTSUPPORTED; the selection is unchanged.
 */
ORLAC_API int orlac_use_curl(void);

/**
 * @brief Selects the scripted fake transport (see orlac_fake_set()).
 * @return 0.
 * @note Thread-safe.
 */
ORLAC_API int orlac_use_fake(void);

/* The handler table's operations with the selected transport. */

/**
 * @brief The handler table's validate with the selected transport: proves the
 * server is ORLA 1.1.0.0 or later and writes the settings to store.
 * @param settings_json The source's settings JSON; read during the call only.
 * @param out_json Caller's buffer for one JSON text; the empty text when the
 * result does not fit.
 * @param cap Size of @p out_json in bytes.
 * @return An ORRCH_* code, as orrch_handler::validate.
 * @note May run on any thread, concurrently with other handler calls.
 */
ORLAC_API int orlac_handler_validate(const char *settings_json, char *out_json, int cap);

/**
 * @brief The handler table's list with the selected transport: writes
 * {"items":[...]} for a folder, or the shared folders when @p folder_id is
 * null, empty or "/".
 * @param settings_json The source's settings JSON; read during the call only.
 * @param folder_id The folder as "/Shared/path"; read during the call only.
 * @param out_json Caller's buffer for one JSON text.
 * @param cap Size of @p out_json in bytes.
 * @return An ORRCH_* code, as orrch_handler::list.
 * @note May run on any thread, concurrently with other handler calls. With
 * "ExactSizes" true in the settings, a folder read from an HTML index also
 * asks for the exact size of every file the index leaves vague, on up to
 * "ProbeThreads" threads at once (see tarnel-http.h for what the selected
 * transport must then allow). A listing of 32768 entries or more is written
 * into @p out_json on up to "WriterThreads" threads (1 to 16; absent or
 * invalid, one per processor up to 8; 1 keeps the writing on the calling
 * thread), started and joined within the call; the text is the same.
 */
ORLAC_API int orlac_handler_list(const char *settings_json, const char *folder_id, char *out_json,
                                 int cap);

/**
 * @brief The handler table's stream_url with the selected transport: writes
 * {"url":...} for a file entry, with "headers" holding the Authorization
 * header when a key is configured.
 * @param settings_json The source's settings JSON; read during the call only.
 * @param entry_json One item of a listing; read during the call only.
 * @param out_json Caller's buffer for one JSON text.
 * @param cap Size of @p out_json in bytes.
 * @return An ORRCH_* code, as orrch_handler::stream_url.
 * @note May run on any thread, concurrently with other handler calls.
 */
ORLAC_API int orlac_handler_stream_url(const char *settings_json, const char *entry_json,
                                       char *out_json, int cap);

/**
 * @brief The handler table's download: the source is read-only.
 * @param settings_json Ignored.
 * @param config_json Ignored.
 * @param out_json Caller's buffer; receives the error envelope.
 * @param cap Size of @p out_json in bytes.
 * @return ORRCH_E_NOTSUPPORTED.
 */
ORLAC_API int orlac_handler_download(const char *settings_json, const char *config_json,
                                     char *out_json, int cap);

/* Information. */

/**
 * @brief The library's version.
 * @return The constant text ORLAC_VERSION_STRING ("1.0.0"); never free it.
 */
ORLAC_API const char *orlac_version(void);

/**
 * @brief The handler table's runtime type.
 * @return The constant text "ORLA"; never free it.
 */
ORLAC_API const char *orlac_runtime_type(void);

/**
 * @brief The handler table's capability bits.
 * @return 35.
 */
ORLAC_API int orlac_caps(void);

/* Operations that leave their results in process-wide state. */

/**
 * @brief Builds the normalized base URL from a server address, a port and the
 * HTTPS switch, as the player's settings hold them.
 * @param server_url The address as typed (may carry a scheme and a path).
 * @param port The port as text, or null or empty for the scheme's default.
 * @param use_https Non-zero to prefer https when the address has no scheme.
 * @return The base URL, owned by the library and valid until the next
 * orlac_full_url(); null when the fields are unusable (the message is
 * published, with ORRCH_E_CONFIG in the result envelope).
 * @note Not to be run concurrently with the other stateful flat calls.
 */
ORLAC_API const char *orlac_full_url(const char *server_url, const char *port, int use_https);

/**
 * @brief Sets the access key that the flat operations send as a Bearer
 * authorization; null or empty removes it.
 * @param key Printable ASCII of at most 4096 bytes, used as given (not trimmed);
 * the library keeps a copy.
 * @return 0; ORRCH_E_CONFIG for a key that is too long or not printable (there
 * is then no key); ORRCH_E_PROTOCOL when memory is short.
 * @note Not to be run concurrently with the other stateful flat calls.
 */
ORLAC_API int orlac_set_key(const char *key);

/**
 * @brief Probes the server's version under @p full_url and records the server.
 *
 * On success the result is {"op":"validate","code":0,"full_url":...,"version":...}
 * and orlac_server_json() reports the server.
 * @param full_url A complete base URL; read during the call only.
 * @param timeout_ms The request's time-out; 0 or less means 5000.
 * @return 0, or a negative ORRCH_* code with the message published.
 * @note Not to be run concurrently with the other stateful flat calls.
 */
ORLAC_API int orlac_validate(const char *full_url, int timeout_ms);

/**
 * @brief What is known of the last server reached: its base URL, version,
 * whether it listed in JSON and whether the key was sent.
 * @return A JSON text owned by the library, "{}" before any success; valid
 * until the next orlac_server_json().
 * @note Not to be run concurrently with the other stateful flat calls.
 */
ORLAC_API const char *orlac_server_json(void);

/**
 * @brief Lists the server's shared folders into the current listing.
 * @param full_url A complete base URL; read during the call only.
 * @return The number of shared folders, or a negative ORRCH_* code (the
 * previous listing then stays current).
 * @note Not to be run concurrently with the other stateful flat calls.
 */
ORLAC_API int orlac_folders(const char *full_url);

/**
 * @brief Lists a folder into the current listing.
 * @param full_url A complete base URL; read during the call only.
 * @param folder The shared folder's key, exactly as the server names it.
 * @param relpath The path inside it; null or empty for its root.
 * @return The number of entries, or a negative ORRCH_* code (the previous
 * listing then stays current).
 * @note Not to be run concurrently with the other stateful flat calls. It
 * takes no settings, so it never sends the byte-range probes of "ExactSizes"
 * and starts no thread; orlac_handler_list() has that switch.
 * @code
 * int n = orlac_list(base, "Music", "/Albums");
 * for (int i = 0; i < n; i++) puts(orlac_item_json(i));
 * @endcode
 */
ORLAC_API int orlac_list(const char *full_url, const char *folder, const char *relpath);

/**
 * @brief Reads an HTML directory index that the host fetched itself into the
 * current listing; no request is made.
 * @param html The page; read during the call only.
 * @param page_url The URL the page was fetched from, to resolve its links.
 * @return The number of entries, or a negative ORRCH_* code.
 * @note Not to be run concurrently with the other stateful flat calls.
 */
ORLAC_API int orlac_parse_listing_html(const char *html, const char *page_url);

/**
 * @brief The number of entries of the current listing.
 * @return 0 before any listing.
 * @note Not to be run concurrently with the other stateful flat calls.
 */
ORLAC_API int orlac_count(void);

/**
 * @brief One entry of the current listing as a JSON object.
 * @param i Index from 0 to orlac_count() - 1.
 * @return A JSON text owned by the library, valid until the next
 * orlac_item_json(); null for an index outside the listing or when memory is
 * short.
 * @note Not to be run concurrently with the other stateful flat calls.
 */
ORLAC_API const char *orlac_item_json(int i);

/* Size and date parsers. */

/**
 * @brief Reads a file size as directory indexes print it (a byte count, or a
 * number with a unit such as "1.5K" or "2 MB").
 * @param s The text; null gives -1.
 * @return The size in bytes, or -1 when unreadable.
 * @note Thread-safe.
 */
ORLAC_API int64_t orlac_parse_size(const char *s);

/**
 * @brief Reads a date and time as directory indexes print it, guessing the
 * order of day and month from the digits.
 * @param s The text; null gives -1.
 * @return Seconds since 1970-01-01T00:00:00 UTC; -1 when unreadable; -2 when
 * both day-first and month-first readings work and differ.
 * @note Thread-safe.
 */
ORLAC_API int64_t orlac_parse_mtime(const char *s);

/**
 * @brief Reads a date and time with a given order of day and month.
 * @param s The text; null gives -1.
 * @param order "dmy" or "mdy"; anything else (or null) behaves as
 * orlac_parse_mtime().
 * @return Seconds since 1970-01-01T00:00:00 UTC, or -1 when unreadable in that
 * order.
 * @note Thread-safe.
 */
ORLAC_API int64_t orlac_parse_mtime_order(const char *s, const char *order);

/* Scripted fake transport. */

/**
 * @brief Drops every route of the fake transport and its counters; every URL
 * then answers 404.
 * @note Thread-safe.
 */
ORLAC_API void orlac_fake_reset(void);

/**
 * @brief Scripts the fake's answer for a URL (replacing an earlier answer; its
 * counters stay). A route without a query also answers that URL with any
 * query.
 * @param url The URL, compared byte for byte; copied.
 * @param http_code The status to answer.
 * @param headers Header lines "Name: value" separated by line feeds, or null;
 * copied.
 * @param body The body; copied.
 * @return 0; ORRCH_E_CONFIG when @p url or @p body is null; ORRCH_E_PROTOCOL
 * when memory is short.
 * @note Thread-safe.
 * @code
 * orlac_fake_set("http://h/api/Folders", 200, "Content-Type: application/json",
 *                "{\"Music\":\"/srv/music\"}");
 * @endcode
 */
ORLAC_API int orlac_fake_set(const char *url, int http_code, const char *headers, const char *body);

/**
 * @brief Scripts a transport failure for a URL.
 * @param url The URL, compared byte for byte; copied.
 * @param transport_error The failure's text, or null for "fake: transport
 * failure"; copied.
 * @return 0; ORRCH_E_CONFIG when @p url is null; ORRCH_E_PROTOCOL when memory is
 * short.
 * @note Thread-safe.
 */
ORLAC_API int orlac_fake_fail(const char *url, const char *transport_error);

/**
 * @brief Requests that reached a route since the last reset (every redirect hop
 * counts).
 * @param url The route's URL exactly as registered, or null for all requests.
 * @return The count; 0 for a URL without a route.
 * @note Thread-safe.
 */
ORLAC_API int orlac_fake_calls(const char *url);

/**
 * @brief What the last request to a route carried:
 * {"calls":N,"range":"bytes=..." or null,"bearer":true or false}.
 * @param url The route's URL exactly as registered.
 * @return A JSON text owned by the library; this thread's copy, valid until
 * this thread calls orlac_fake_last_request() again. "{}" when memory is short.
 * @note Thread-safe.
 */
ORLAC_API const char *orlac_fake_last_request(const char *url);

#ifdef ORLAC_BUILDING
/* Built-in transport accessors, for the library's own code and tests that link
 * its static archive; the shared library does not export them. */
const tarnel_io *orlac_io_curl(void);
const tarnel_http *orlac_http_curl(void);
const tarnel_io *orlac_io_fake(void);
const tarnel_http *orlac_http_fake(void);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ORLAC_H */
