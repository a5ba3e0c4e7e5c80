// Compound edits: one undo step on success, a roll-back when the outermost edit is left
// early (also by an exception), and only its own level closed when nested.

#include "model/Session.h"
#include "services/CompoundEdit.h"

#include <gtest/gtest.h>

#include <stdexcept>

using cv::services::CompoundEdit;
namespace model = cv::model;

namespace {

// newSessionData({}, 2) already gives the session 3 tracks, so the counts the tests expect are 3
// plus whatever each test adds and keeps.
class CompoundEditTest : public ::testing::Test
{
protected:
    void SetUp() override { session.reset(model::newSessionData({}, 2)); }

    qsizetype trackCount() const { return session.data()->tracks.size(); }

    model::Session session;
};

TEST_F(CompoundEditTest, ASuccessfulEditIsOneUndoStepWhateverItHeld)
{
    // The index is taken first, so the check below measures the edit alone and not the history the
    // session starts with.
    const int before = session.historyIndex();
    {
        CompoundEdit edit(&session, QStringLiteral("Bounce to New Track"));
        ASSERT_NE(session.addTrack(model::TrackKind::Audio, cv::core::fromChannelCount(2), QStringLiteral("A")), 0u);
        ASSERT_NE(session.addTrack(model::TrackKind::Bus, cv::core::fromChannelCount(2), QStringLiteral("B")), 0u);
        ASSERT_TRUE(session.setName(QStringLiteral("Song")));
        // Committing inside the scope makes the destructor run on an edit that is already closed,
        // which must neither roll back nor add a second step.
        EXPECT_TRUE(edit.commit());
        EXPECT_FALSE(edit.isOpen());
    }
    EXPECT_EQ(trackCount(), 5) << "a closed edit does nothing when it goes out of scope";
    // Two added tracks and a new name make three commands, yet the index moves by 1 and not by 3.
    EXPECT_EQ(session.historyIndex(), before + 1);
    EXPECT_EQ(session.undoText(), QStringLiteral("Bounce to New Track"));
    ASSERT_TRUE(session.undo());
    EXPECT_EQ(trackCount(), 3);
    EXPECT_EQ(session.data()->settings.name, QString());
}

TEST_F(CompoundEditTest, AnOutermostEditLeftByAnExceptionRollsBack)
{
    // This state is compared by value after the roll-back, so the session may hold another object
    // as long as its content is equal.
    const auto before = session.data();
    const int index = session.historyIndex();
    try {
        CompoundEdit edit(&session, QStringLiteral("Insert Clip"));
        EXPECT_FALSE(edit.isNested());
        // Without a real change before the throw, the comparison with the earlier state would pass
        // even if nothing were rolled back.
        session.addTrack(model::TrackKind::Audio, cv::core::fromChannelCount(1));
        throw std::runtime_error("failed half-way");
    } catch (const std::runtime_error &) {
    }
    EXPECT_FALSE(session.inGesture());
    EXPECT_EQ(*session.data(), *before);
    EXPECT_EQ(session.historyIndex(), index);
}

TEST_F(CompoundEditTest, ANestedEditLeftEarlyClosesOnlyItsOwnLevel)
{
    {
        CompoundEdit outer(&session, QStringLiteral("Batch"));
        {
            // The inner edit is left without a commit. Its added track makes 3 + 1 = 4, and it
            // must survive until the outer edit decides.
            CompoundEdit inner(&session, QStringLiteral("Record"));
            EXPECT_TRUE(inner.isNested());
            session.addTrack(model::TrackKind::Audio, cv::core::fromChannelCount(1));
        }
        EXPECT_TRUE(session.inGesture()) << "the caller's edit stays open";
        EXPECT_EQ(trackCount(), 4) << "the caller decides about the inner edit's commands";
        outer.commit();
    }
    EXPECT_EQ(session.undoText(), QStringLiteral("Batch"));
    EXPECT_EQ(trackCount(), 4);
}

} // namespace
