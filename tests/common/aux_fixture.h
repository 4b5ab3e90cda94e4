// Shared pieces of the auxiliary-channel tests: an emulated camera on the test's own address, and
// checks of what it received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "camsim/aux_server.h"
#include "common/testing.h"
#include "platform/platform.h"

namespace auxtest {

class AuxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        address_ = camtest::unique_address();
        ASSERT_TRUE(cam_.start(address_)) << "cannot bind " << address_ << ":8117";
    }

    const char *ip() const { return address_.c_str(); }

    // The library closes its socket on every path: the camera sees every connection end.
    void expect_all_closed() const {
        EXPECT_TRUE(camtest::wait_until([&] { return cam_.open_connections() == 0; }))
            << cam_.open_connections() << " connection(s) left open";
    }

    // Exactly one request reached the camera, with a well-formed header: total length, code, zero
    // status and reserved words, the magic, and the body byte for byte.
    void expect_one_request(uint32_t code, const std::string &body) const {
        auto reqs = cam_.requests();
        ASSERT_EQ(reqs.size(), 1u);
        expect_request(reqs[0], code, body);
    }

    static void expect_request(const camsim::AuxRequest &r, uint32_t code, const std::string &body) {
        EXPECT_EQ(r.total_length, 32u + body.size());
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.magic, 0x5b9b9b9bu);
        for (uint32_t w : r.reserved) EXPECT_EQ(w, 0u);
        EXPECT_EQ(r.body, body);
    }

    std::string address_;
    camsim::AuxServer cam_;
};

inline std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// A reply header as the camera would write it.
inline std::string reply_header(uint32_t total_length, uint32_t code, uint32_t status) {
    return le32(total_length) + le32(code) + le32(status) + le32(0) + le32(0) + le32(0) + le32(0x5b9b9b9b) + le32(0);
}

// The four bytes an IPv4 text travels as.
inline std::string addr_bytes(const char *text) {
    uint32_t a = plat::inet_addr(text);
    return std::string(reinterpret_cast<const char *>(&a), 4);
}

}  // namespace auxtest
