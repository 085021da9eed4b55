// SPDX-License-Identifier: MIT
// Listing pages and redirects served by the fake transport. The input is cut
// at NUL bytes into routes, each "URL\nSTATUS\nheader lines\n\nbody"; a URL
// that begins with "/" is on the server http://nas. A folder (the first
// path segment of the first route, else Music) is then listed through the
// extended interface (the library follows redirects) and through a version 1
// transport (the fake follows them), and the first body
// is read as an index page the host fetched itself. Every answer is a code
// with a JSON text, and the server key, which the input does not hold, never
// appears in any output.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <yyjson.h>

#include <string>

#include "fuzz_split.h"
#include "orlac.h"

static const char kKey[] = "Zq7-fuzz-server-key";
static const char kSettings[] =
    "{\"FullUrl\":\"http://nas\",\"ServerKey\":\"Zq7-fuzz-server-key\"}";

static int v1_get(void *, const char *url, char **body, long *code, char **err) {
  return orlac_io_fake()->http_get(nullptr, url, body, code, err);
}
static void v1_free(void *, void *p) { orlac_io_fake()->free_buf(nullptr, p); }
static const tarnel_io k_v1 = {nullptr, v1_get, nullptr, v1_free};

// Texts from the host and the server pass into the JSON byte for byte, so
// only the structure is checked here, not the UTF-8.
static void check_json(const char *s) {
  yyjson_doc *d = yyjson_read(s, strlen(s), YYJSON_READ_ALLOW_INVALID_UNICODE);
  if (!d || !yyjson_is_obj(yyjson_doc_get_root(d))) abort();
  yyjson_doc_free(d);
}

static void check(int rc, const char *out, size_t cap, bool key_free) {
  if (rc > 0 || rc < ORRCH_E_BUFFER) abort();
  if (!memchr(out, 0, cap)) abort();
  if (rc == 0) check_json(out);
  const char *pub = orlac_result_json();
  check_json(pub);
  if (key_free && (strstr(out, kKey) || strstr(pub, kKey) || strstr(orlac_last_error(), kKey)))
    abort();
}

static void add_route(const std::string &part) {
  size_t a = part.find('\n');
  if (a == std::string::npos) return;
  std::string url = part.substr(0, a);
  if (url.empty() || url[0] == '/') url = "http://nas" + url;
  size_t b = part.find('\n', a + 1);
  std::string status = part.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  std::string rest = b == std::string::npos ? "" : part.substr(b + 1);
  size_t c = rest.find("\n\n");
  std::string headers = c == std::string::npos ? "" : rest.substr(0, c);
  std::string body = c == std::string::npos ? rest : rest.substr(c + 2);
  orlac_fake_set(url.c_str(), atoi(status.c_str()), headers.c_str(), body.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> parts = fuzz_split(data, size, 16);
  bool key_free =
      std::string(reinterpret_cast<const char *>(data), size).find("Zq7") == std::string::npos;
  orlac_fake_reset();
  for (const std::string &p : parts) add_route(p);

  std::string folder = "Music";
  if (parts[0].size() > 1 && parts[0][0] == '/') {
    size_t end = parts[0].find_first_of("/?\n", 1);
    if (end != std::string::npos && end > 1) folder = parts[0].substr(1, end - 1);
  }
  static char out[1 << 16];
  const orrch_handler *h = orrch_get();
  std::string id = "/" + folder;
  check(h->list(orlac_io_fake(), kSettings, id.c_str(), out, sizeof out), out, sizeof out,
        key_free);
  check(h->list(&k_v1, kSettings, folder.c_str(), out, sizeof out), out, sizeof out, key_free);
  check(h->list(orlac_io_fake(), kSettings, "", out, sizeof out), out, sizeof out, key_free);

  size_t nl = parts[0].find("\n\n");
  std::string page = nl == std::string::npos ? parts[0] : parts[0].substr(nl + 2);
  int n = orlac_parse_listing_html(page.c_str(), ("http://nas/" + folder + "/").c_str());
  if (n >= 0 && n != orlac_count()) abort();
  for (int i = 0; i < orlac_count() && i < 4; i++) check_json(orlac_item_json(i));
  check_json(orlac_result_json());
  return 0;
}
