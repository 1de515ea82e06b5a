#include <gtest/gtest.h>

#include <vector>

#include "proto.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ProtoWire, ChatMessageBytes) {
    proto::ClientMessage m = proto::client::Chat{"hi"};
    EXPECT_EQ(proto::encode(m), (Bytes{0x0C, 0x02, 0x68, 0x69}));
    auto back = proto::decode<proto::ClientMessage>(Bytes{0x0C, 0x02, 0x68, 0x69});
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value(), m);
}

}  // namespace
