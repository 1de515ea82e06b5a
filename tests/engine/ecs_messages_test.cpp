#include <gtest/gtest.h>

#include <vector>

#include "engine/ecs/world.hpp"

using namespace engine;

namespace {

struct Hit {
    int id = 0;
};

std::vector<int> ids(MessageReader<Hit>& reader, const World& w) {
    std::vector<int> out;
    for (const Hit& h : reader.read(w)) out.push_back(h.id);
    return out;
}

}  // namespace

TEST(Messages, EveryReaderSeesEachMessageOnceAndTheyVanishAfterTwoFrames) {
    World w;
    w.init_messages<Hit>();
    MessageReader<Hit> every_frame;
    MessageReader<Hit> late;

    // Frame 1
    w.update_messages();
    w.write_message(Hit{1});
    w.write_message(Hit{2});
    EXPECT_EQ(ids(every_frame, w), (std::vector<int>{1, 2}));
    w.write_message(Hit{3});  // after this reader's run: seen next time
    EXPECT_EQ(ids(every_frame, w), std::vector<int>{3});
    EXPECT_EQ(ids(every_frame, w), std::vector<int>{});

    // Frame 2: frame 1's messages are still there for a reader that has not run.
    w.update_messages();
    w.write_message(Hit{4});
    EXPECT_EQ(late.len(w), 4u);
    EXPECT_EQ(ids(late, w), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(ids(every_frame, w), std::vector<int>{4});

    // Frame 3: frame 1's are gone, frame 2's remain.
    w.update_messages();
    MessageReader<Hit> newcomer;
    EXPECT_EQ(ids(newcomer, w), std::vector<int>{4});
    EXPECT_EQ(w.resource<Messages<Hit>>().len(), 1u);

    // Frame 4: everything from before is gone; a reader that skipped frames
    // resumes with what is left, without repeats.
    w.update_messages();
    EXPECT_TRUE(w.resource<Messages<Hit>>().is_empty());
    w.write_message(Hit{5});
    EXPECT_EQ(ids(late, w), std::vector<int>{5});
    EXPECT_EQ(ids(late, w), std::vector<int>{});
}

TEST(Messages, UnregisteredTypeReadsAsEmptyAndWritingRegistersIt) {
    World w;
    MessageReader<Hit> reader;
    EXPECT_TRUE(reader.is_empty(w));
    EXPECT_EQ(ids(reader, w), std::vector<int>{});
    w.write_message(Hit{7});
    EXPECT_EQ(ids(reader, w), std::vector<int>{7});
    // The type now rotates with the others.
    w.update_messages();
    w.update_messages();
    EXPECT_TRUE(w.resource<Messages<Hit>>().is_empty());
}

TEST(Messages, ClearSkipsPendingMessages) {
    World w;
    MessageReader<Hit> reader;
    w.write_message(Hit{1});
    reader.clear(w);
    w.write_message(Hit{2});
    EXPECT_EQ(ids(reader, w), std::vector<int>{2});
}
