// SPDX-License-Identifier: MIT
// Binding extended transports to version 1 records, and finding them again.
#include <gtest/gtest.h>

#include "orlac_internal.h"
#include "scripted_http.h"

namespace {

// Checks that orlac_bind_http ties an extended tarnel_http to a tarnel_io and that orlac_http_for
// finds it again by the pair of http_get and ctx. The fixture supplies records that share get_a
// and differ in ctx, and the tests bind, look up and compare pointers. The last test carries the
// result into orlac_fetch to see which transport a request takes. Bindings outlive the call that
// makes them, so they must be undone before the bound records go away.
int get_a(void *, const char *, char **, long *, char **) { return -1; }
int get_b(void *, const char *, char **, long *, char **) { return -1; }
int request(void *, const tarnel_http_request *, long *, char **) { return -1; }

// Fills in the size and version that orlac_bind_http accepts; RefusedRecords spoils one field at a
// time.
tarnel_http make_http(void *ctx) {
  return tarnel_http{static_cast<uint32_t>(sizeof(tarnel_http)), 1, ctx, request, nullptr};
}

// Eight distinct records, unbound again at the end of each test.
class Bind : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 8; i++) io_[i] = tarnel_io{&ctx_[i], get_a, nullptr, nullptr};
    for (int i = 0; i < 9; i++) http_[i] = make_http(&ctx_[i]);
  }
  void TearDown() override {
    // The table keeps pointers to the fixture's http_ records, so an entry left here would dangle
    // and take a place from the next test.
    for (auto &io : io_) orlac_bind_http(&io, nullptr);
    orlac_bind_http(&extra_, nullptr);
  }
  int ctx_[9] = {};
  tarnel_io io_[8];
  tarnel_io extra_ = {&ctx_[8], get_a, nullptr, nullptr};
  tarnel_http http_[9];
};

TEST_F(Bind, EightPairsThenTheTableIsFull) {
  for (int i = 0; i < 8; i++) ASSERT_EQ(0, orlac_bind_http(&io_[i], &http_[i])) << i;
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(&extra_, &http_[8]));
  EXPECT_EQ(nullptr, orlac_http_for(&extra_));
  for (int i = 0; i < 8; i++) EXPECT_EQ(&http_[i], orlac_http_for(&io_[i])) << i;
  // Rebinding replaces; unbinding frees the entry for another pair.
  EXPECT_EQ(0, orlac_bind_http(&io_[3], &http_[8]));
  EXPECT_EQ(&http_[8], orlac_http_for(&io_[3]));
  EXPECT_EQ(0, orlac_bind_http(&io_[5], nullptr));
  EXPECT_EQ(nullptr, orlac_http_for(&io_[5]));
  // io_[5] gave up its entry, so the record refused above now fits. http_[8] then serves two pairs
  // at once, io_[3] and extra_.
  EXPECT_EQ(0, orlac_bind_http(&extra_, &http_[8]));
  EXPECT_EQ(&http_[8], orlac_http_for(&extra_));
}

TEST_F(Bind, RefusedRecords) {
  tarnel_http abi2 = http_[0], small = http_[0], noreq = http_[0];
  abi2.abi = 2;
  small.struct_size = sizeof(tarnel_http) - 1;
  noreq.request = nullptr;
  tarnel_io noget = io_[0];
  noget.http_get = nullptr;
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(&io_[0], &abi2));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(&io_[0], &small));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(&io_[0], &noreq));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(nullptr, &http_[0]));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(&noget, &http_[0]));
  // Without http_get there is no pair to look up, so even unbinding is refused.
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(&noget, nullptr));
  EXPECT_EQ(nullptr, orlac_http_for(&io_[0]));
  // A refused rebinding leaves the earlier one in place.
  ASSERT_EQ(0, orlac_bind_http(&io_[0], &http_[0]));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(&io_[0], &abi2));
  EXPECT_EQ(&http_[0], orlac_http_for(&io_[0]));
  // A larger record from a newer host is accepted.
  tarnel_http bigger = http_[1];
  // Only the claimed size grows, by 16 bytes; a claim one byte below the known size was refused
  // above.
  bigger.struct_size = sizeof(tarnel_http) + 16;
  EXPECT_EQ(0, orlac_bind_http(&io_[1], &bigger));
}

TEST_F(Bind, UnbindingUnknownIsFine) {
  EXPECT_EQ(0, orlac_bind_http(&io_[0], nullptr));
  EXPECT_EQ(nullptr, orlac_http_for(&io_[0]));
  EXPECT_EQ(nullptr, orlac_http_for(nullptr));
}

TEST_F(Bind, IdentifiedByFunctionAndContext) {
  ASSERT_EQ(0, orlac_bind_http(&io_[0], &http_[0]));
  tarnel_io copy = io_[0];  // another address, same pair
  copy.free_buf = [](void *, void *p) { free(p); };
  EXPECT_EQ(&http_[0], orlac_http_for(&copy));
  tarnel_io other_ctx = io_[0];
  other_ctx.ctx = &ctx_[8];
  EXPECT_EQ(nullptr, orlac_http_for(&other_ctx));
  tarnel_io other_get = io_[0];
  other_get.http_get = get_b;
  EXPECT_EQ(nullptr, orlac_http_for(&other_get));
}

TEST_F(Bind, BuiltInRecords) {
  tarnel_io fake = *orlac_io_fake();
  EXPECT_EQ(orlac_http_fake(), orlac_http_for(orlac_io_fake()));
  EXPECT_EQ(orlac_http_fake(), orlac_http_for(&fake));
  // A binding made for the fake's pair is never consulted.
  ASSERT_EQ(0, orlac_bind_http(&fake, &http_[0]));
  EXPECT_EQ(orlac_http_fake(), orlac_http_for(&fake));
  // TearDown does not cover this pair, so the test unbinds it itself.
  EXPECT_EQ(0, orlac_bind_http(&fake, nullptr));
  fake.ctx = &ctx_[0];  // not the fake's record any more
  EXPECT_EQ(nullptr, orlac_http_for(&fake));
  EXPECT_EQ(nullptr, orlac_io_curl());
  EXPECT_EQ(nullptr, orlac_http_curl());
}

TEST_F(Bind, FetchUsesTheBoundTransport) {
  scripted::Host h;
  h.route("http://nas/x", 200, "ok");
  tarnel_io copy = *h.io();
  orlac_tx v1 = {&copy, orlac_http_for(&copy), "s3cr3t", 0};
  // The lookup result is stored in the orlac_tx, so v1 keeps its null after the bind below, while
  // ext, built later, gets the extended transport. The fetch through v1 reports key_sent 0 and the
  // one through ext 1.
  ASSERT_EQ(nullptr, v1.http);
  ASSERT_EQ(0, orlac_bind_http(h.io(), h.http()));
  orlac_tx ext = {&copy, orlac_http_for(&copy), "s3cr3t", 0};
  EXPECT_EQ(h.http(), ext.http);
  orlac_resp a, b;
  EXPECT_EQ(0, orlac_fetch(&v1, "http://nas/x", nullptr, 0, 100, &a));
  EXPECT_EQ(0, orlac_fetch(&ext, "http://nas/x", nullptr, 0, 100, &b));
  EXPECT_EQ(0, a.key_sent);
  EXPECT_EQ(1, b.key_sent);
  auto seen = h.requests();
  ASSERT_EQ(2u, seen.size());
  EXPECT_FALSE(seen[0].extended);
  EXPECT_TRUE(seen[1].extended);
  orlac_resp_free(&a);
  orlac_resp_free(&b);
  orlac_resp_free(nullptr);
  EXPECT_EQ(nullptr, b.body);
  // h is local and its record is not covered by TearDown; the binding must go before h does.
  EXPECT_EQ(0, orlac_bind_http(h.io(), nullptr));
}

}  // namespace
