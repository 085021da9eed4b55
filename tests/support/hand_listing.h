// SPDX-License-Identifier: MIT
// A listing record built by hand for the writers' tests, released by the
// library's own orlac_listing_free.
#ifndef HAND_LISTING_H
#define HAND_LISTING_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "orlac_internal.h"

struct HandListing {
  orlac_listing L{};
  HandListing(const char *source, const char *folder, const char *rel, const char *dir_url) {
    L.base = strdup("http://nas:8080");
    L.folder = folder ? strdup(folder) : nullptr;
    L.rel = rel ? strdup(rel) : nullptr;
    L.dir_url = strdup(dir_url);
    L.source = source;
  }
  ~HandListing() { orlac_listing_free(&L); }
  HandListing(const HandListing &) = delete;
  HandListing &operator=(const HandListing &) = delete;
  void add(const std::string &name, int is_dir, long long size, long long mtime, int32_t legacy) {
    if (L.count == L.cap) {
      L.cap = L.cap ? 2 * L.cap : 64;
      L.items = static_cast<orlac_item *>(realloc(L.items, L.cap * sizeof(orlac_item)));
    }
    L.items[L.count++] = orlac_item{
        strdup(name.c_str()), is_dir, size, mtime, legacy, static_cast<uint32_t>(name.size())};
  }
  // The listing's JSON text (orlac_listing_json with meta and items).
  std::string json(int meta, int items) const {
    orlac_buf b{};
    EXPECT_EQ(0, orlac_listing_json(&b, &L, meta, items));
    std::string s = b.p ? b.p : "";
    orlac_buf_free(&b);
    return s;
  }
  // Item i's JSON text.
  std::string item(size_t i) const {
    orlac_buf b{};
    EXPECT_EQ(0, orlac_item_append_json(&b, &L, i));
    std::string s = b.p ? b.p : "";
    orlac_buf_free(&b);
    return s;
  }
};

#endif  // HAND_LISTING_H
