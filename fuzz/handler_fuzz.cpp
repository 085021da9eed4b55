// SPDX-License-Identifier: MIT
// Settings JSON, entry JSON and folder identifiers through the handler table:
// validate and list run against the fake transport, stream_url needs none.
// Every answer is an ORRCH code with one terminated JSON text that fits the
// caller's buffer, and the published result is always JSON.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <yyjson.h>

#include "fuzz_split.h"
#include "orlac.h"

// Texts from the host and the server pass into the JSON byte for byte, so
// only the structure is checked here, not the UTF-8.
static void check_json(const char *s) {
  yyjson_doc *d = yyjson_read(s, strlen(s), YYJSON_READ_ALLOW_INVALID_UNICODE);
  if (!d || !yyjson_is_obj(yyjson_doc_get_root(d))) abort();
  yyjson_doc_free(d);
}

static void check(int rc, const char *out, int cap) {
  if (rc > 0 || rc < ORRCH_E_BUFFER) abort();
  if (!memchr(out, 0, cap)) abort();
  if (out[0]) check_json(out);
  if (rc == 0 && !out[0]) abort();
  check_json(orlac_result_json());
}

static int setup() {
  const char *bases[] = {"http://nas:80", "https://nas:443", "http://nas:8080"};
  for (const char *b : bases) {
    std::string s = b;
    orlac_fake_set((s + "/api/Version").c_str(), 200, nullptr, "1.1.0.0");
    orlac_fake_set((s + "/api/Folders").c_str(), 200, nullptr, "{\"Music\":{},\"Films\":{}}");
    orlac_fake_set((s + "/Music/").c_str(), 200, "Content-Type: application/json",
                   "{\"items\":[{\"name\":\"a.mp3\",\"kind\":\"file\",\"size\":1}]}");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int once = setup();
  (void)once;
  std::vector<std::string> p = fuzz_split(data, size, 4);
  while (p.size() < 4) p.emplace_back();
  int cap = p[3].empty() ? 4096 : 1 + static_cast<unsigned char>(p[3][0]) * 16;
  char *out = static_cast<char *>(malloc(cap));
  const orrch_handler *h = orrch_get();
  const char *settings = p[0].c_str();

  out[0] = 1;
  check(h->validate(orlac_io_fake(), settings, out, cap), out, cap);
  check(h->stream_url(nullptr, settings, p[1].c_str(), out, cap), out, cap);
  check(h->list(orlac_io_fake(), settings, p[2].c_str(), out, cap), out, cap);
  free(out);
  return 0;
}
