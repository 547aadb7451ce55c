/*
 * Checks the sender that passes archive job events to a registered target and turns its replies
 * into cancellation. RecordingTarget plays the target: it logs every Send and answers from a
 * per-event table or a default. FakeClock feeds hand-set ticks to the progress throttle. A sender
 * built with no arguments copies the registration made by SetNotifyWindow; one built with a
 * target, message, throttle and tick source uses those instead. The fixture's TearDown clears the
 * registration after each test, so no registration carries over into the next test.
 */
#include <cstddef>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "archive/JobFailures.h"
#include "archive/JobState.h"
#include "archive/Notify.h"

using namespace TOLMLibV2;

namespace {

// Records every event it receives and answers with a reply chosen per event.
class RecordingTarget : public INotifyTarget {
public:
    // One recorded Send, kept in arrival order so tests can check how many calls came and what
    // message, event code and record pointer each carried.
    struct Call {
        unsigned message;
        uintptr_t event;
        void* record;
    };
    // The call is logged before the reply is chosen, so a call counts even when its reply makes
    // the sender throw. A reply set in replies for the event code wins; any other code gets
    // defaultReply.
    intptr_t Send(unsigned message, uintptr_t eventCode, void* record) override {
        calls.push_back({message, eventCode, record});
        auto it = replies.find(eventCode);
        return it != replies.end() ? it->second : defaultReply;
    }
    // Tests flip alive during a job to model a target that appears or goes away after the sender
    // was built.
    bool IsAlive() const override { return alive; }

    std::vector<Call> calls;
    // Per-event-code replies; codes not listed here fall back to defaultReply.
    std::map<uintptr_t, intptr_t> replies;
    intptr_t defaultReply = 0;
    bool alive = true;
};

// A tick count the test sets by hand.
struct FakeClock {
    uint32_t now = 0;
    // The lambda captures this, so the clock must outlive every sender given this source, and
    // later changes to now are seen by that sender.
    TickSource Source() {
        return [this] { return now; };
    }
};

// Returns true only when Send throws JobError, and then also checks that the error is
// ERROR_CANCEL; a normal return gives false, and other exception types pass through.
bool ThrowsCancel(CNotifySender& sender, NotifyEvent event, void* record) {
    try {
        sender.Send(event, record);
    } catch (JobError e) {
        EXPECT_EQ(e, ERROR_CANCEL);
        return true;
    }
    return false;
}

// Create events come first, then extract events; EventCodes pairs this order one-to-one with its
// list of numeric codes.
const NotifyEvent kAllEvents[] = {
    NOTIFY_CREATE_BEGIN,     NOTIFY_CREATE_ITEM_BEGIN, NOTIFY_CREATE_PROGRESS,    NOTIFY_CREATE_ITEM_END,
    NOTIFY_CREATE_END,       NOTIFY_EXTRACT_BEGIN,     NOTIFY_EXTRACT_ITEM_BEGIN, NOTIFY_EXTRACT_PROGRESS,
    NOTIFY_EXTRACT_ITEM_END, NOTIFY_EXTRACT_OVERWRITE, NOTIFY_EXTRACT_END,
};

class Notify : public ::testing::Test {
protected:
    void TearDown() override { ResetNotifyWindow(); }
};

}  // namespace

TEST_F(Notify, EventCodes) {
    // The codes follow kAllEvents, not numeric order: NOTIFY_CREATE_END is 2 and
    // NOTIFY_EXTRACT_END is 12, so each end code sits right after its begin code.
    const unsigned codes[] = {1, 3, 4, 5, 2, 11, 13, 14, 15, 16, 12};
    // ASSERT stops the test on a size mismatch, so the loop never reads past either array.
    ASSERT_EQ(std::size(codes), std::size(kAllEvents));
    for (size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(static_cast<unsigned>(kAllEvents[i]), codes[i]);
}

// The three 8-byte file times start at offset 4 with no padding to 8, giving 4 + 3 × 8 + 4 + 4 =
// 36 bytes.
TEST_F(Notify, AttributeRecordIs36BytesInFieldOrder) {
    EXPECT_EQ(sizeof(NotifyAttributeRecord), 36u);
    EXPECT_EQ(offsetof(NotifyAttributeRecord, attributes), 0u);
    EXPECT_EQ(offsetof(NotifyAttributeRecord, creation), 4u);
    EXPECT_EQ(offsetof(NotifyAttributeRecord, lastAccess), 12u);
    EXPECT_EQ(offsetof(NotifyAttributeRecord, lastWrite), 20u);
    EXPECT_EQ(offsetof(NotifyAttributeRecord, sizeHigh), 28u);
    EXPECT_EQ(offsetof(NotifyAttributeRecord, sizeLow), 32u);

    CWinFileAttributeData data;
    data.attributes = 0x21;
    data.creation = 0x01D0000000000001ull;
    data.lastAccess = 0x01D0000000000002ull;
    data.lastWrite = 0x01D0000000000003ull;
    // With sizeHigh 1 and sizeLow 0x80000000 the whole size is 0x180000000 bytes, which checks
    // that both halves are copied separately.
    data.sizeHigh = 1;
    data.sizeLow = 0x80000000u;
    const auto r = NotifyAttributeRecord::From(data);
    EXPECT_EQ(r.attributes, 0x21u);
    EXPECT_EQ(r.creation.Value(), data.creation);
    EXPECT_EQ(r.lastAccess.Value(), data.lastAccess);
    EXPECT_EQ(r.lastWrite.Value(), data.lastWrite);
    // 0x01D0000000000003 splits into low word 3 and high word 0x01D00000, the same value Value()
    // joins back.
    EXPECT_EQ(r.lastWrite.dwLowDateTime, 3u);
    EXPECT_EQ(r.lastWrite.dwHighDateTime, 0x01D00000u);
    EXPECT_EQ(r.sizeHigh, 1u);
    EXPECT_EQ(r.sizeLow, 0x80000000u);
}

TEST_F(Notify, SenderTakesItsSnapshotAtConstruction) {
    RecordingTarget first, second;
    SetNotifyWindow(&first, NOTIFY_ARCHIVE_MESSAGE);
    CNotifySender sender;
    // This registration comes after the sender was built, so it must not redirect that sender:
    // every call below goes to first.
    SetNotifyWindow(&second, 0x9000);  // registered after the job started

    CreateProgressInfo info;
    info.nTotalBytes = 42;
    sender.Send(NOTIFY_CREATE_BEGIN, &info);
    ASSERT_EQ(first.calls.size(), 1u);
    EXPECT_EQ(first.calls[0].message, NOTIFY_ARCHIVE_MESSAGE);
    EXPECT_EQ(first.calls[0].event, static_cast<uintptr_t>(NOTIFY_CREATE_BEGIN));
    // The record reaches the target as the same pointer that was passed to Send.
    EXPECT_EQ(first.calls[0].record, &info);
    EXPECT_TRUE(second.calls.empty());
}

TEST_F(Notify, NonZeroReplyCancelsAllButEndAndOverwriteEvents) {
    for (NotifyEvent event : kAllEvents) {
        SCOPED_TRACE(static_cast<unsigned>(event));
        // For the two end events and the overwrite query a non-zero reply is handed back to the
        // caller, not turned into a cancel.
        const bool cancellable =
            event != NOTIFY_CREATE_END && event != NOTIFY_EXTRACT_END && event != NOTIFY_EXTRACT_OVERWRITE;
        for (intptr_t reply : {intptr_t{0}, intptr_t{1}, intptr_t{-1}, intptr_t{7}}) {
            SCOPED_TRACE(reply);
            RecordingTarget target;
            target.defaultReply = reply;
            // A fresh throttle holds no tick, so even the progress events are sent, keeping
            // exactly one call for every event.
            CProgressThrottle throttle;  // fresh: a throttled event is due
            FakeClock clock;
            CNotifySender sender(&target, 0x8003, throttle, clock.Source());
            int record = 0;
            if (reply != 0 && cancellable) {
                EXPECT_TRUE(ThrowsCancel(sender, event, &record));
            } else {
                EXPECT_EQ(sender.Send(event, &record), reply);
            }
            // The target is called exactly once, whether or not the reply then cancels.
            EXPECT_EQ(target.calls.size(), 1u);
        }
    }
}

TEST_F(Notify, NothingIsSentWithoutALiveTarget) {
    CProgressThrottle throttle;
    FakeClock clock;
    {
        // With a null target every event returns 0, so no reply can cancel the job.
        CNotifySender none(nullptr, 0x8003, throttle, clock.Source());
        for (NotifyEvent event : kAllEvents) EXPECT_EQ(none.Send(event, nullptr), 0);
    }
    RecordingTarget target;
    target.defaultReply = 1;  // would cancel if anything reached it
    target.alive = false;
    CNotifySender sender(&target, 0x8003, throttle, clock.Source());
    // A dead target is not called, and Send returns 0 even though its defaultReply of 1 would
    // cancel.
    for (NotifyEvent event : kAllEvents) EXPECT_EQ(sender.Send(event, nullptr), 0);
    EXPECT_TRUE(target.calls.empty());

    // The target comes alive during the job: events flow from then on, and
    // the throttle did not remember the progress events that were not sent.
    target.alive = true;
    target.defaultReply = 0;
    // The unsent progress events ran at tick 0; had they been remembered, tick 10 would fall
    // inside the 1000 ms window and nothing would be sent.
    clock.now = 10;
    sender.Send(NOTIFY_CREATE_PROGRESS, nullptr);
    EXPECT_EQ(target.calls.size(), 1u);
    // And stop when it dies.
    target.alive = false;
    // NOTIFY_CREATE_ITEM_END is never throttled, so the missing call is due only to the dead
    // target.
    sender.Send(NOTIFY_CREATE_ITEM_END, nullptr);
    EXPECT_EQ(target.calls.size(), 1u);
}

TEST_F(Notify, DeadTargetIsNotRegistered) {
    RecordingTarget target;
    target.alive = false;
    // Liveness is checked when registering: a dead target is not stored, so bringing it back to
    // life later does not matter.
    SetNotifyWindow(&target, 0x8003);
    target.alive = true;  // alive again, but it was not stored
    CNotifySender sender;
    sender.Send(NOTIFY_CREATE_BEGIN, nullptr);
    EXPECT_TRUE(target.calls.empty());
}

TEST_F(Notify, OverwriteQueryReplies) {
    struct Row {
        intptr_t reply;
        bool cancels;
    };
    // Replies 1 to 4 come back as the answer; 0, 5, -1 and 100 throw JobError.
    const Row rows[] = {{1, false}, {2, false}, {3, false}, {4, false}, {0, true}, {5, true}, {-1, true}, {100, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply);
        RecordingTarget target;
        target.replies[NOTIFY_EXTRACT_OVERWRITE] = row.reply;
        CProgressThrottle throttle;
        // No tick source is given; only overwrite queries go through this sender.
        CNotifySender sender(&target, 0x8003, throttle, {});
        OverwriteQueryInfo info;
        info.pszDestinationPath = L"/dest/a.txt";
        if (row.cancels) {
            EXPECT_THROW(sender.QueryOverwrite(info), JobError);
        } else {
            EXPECT_EQ(static_cast<intptr_t>(sender.QueryOverwrite(info)), row.reply);
        }
        ASSERT_EQ(target.calls.size(), 1u);
        EXPECT_EQ(target.calls[0].record, &info);
    }
}

// With no target or a dead one the overwrite query cancels, so it never returns without an answer;
// the dead target is not called.
TEST_F(Notify, OverwriteQueryWithoutTargetCancels) {
    CProgressThrottle throttle;
    OverwriteQueryInfo info;
    CNotifySender none(nullptr, 0x8003, throttle, {});
    try {
        none.QueryOverwrite(info);
        ADD_FAILURE() << "no cancel";
    } catch (JobError e) {
        EXPECT_EQ(e, ERROR_CANCEL);
    }
    RecordingTarget dead;
    dead.alive = false;
    dead.defaultReply = 1;
    CNotifySender toDead(&dead, 0x8003, throttle, {});
    EXPECT_THROW(toDead.QueryOverwrite(info), JobError);
    EXPECT_TRUE(dead.calls.empty());
}

TEST_F(Notify, ProgressEventsAreThrottledPerEventCode) {
    struct Step {
        NotifyEvent event;
        uint32_t tick;
        bool sent;
    };
    // A progress event is sent when none was sent yet for its code, when more than 1000 ticks
    // passed since the last one sent, or when the tick is below the remembered one. Example: from
    // 0xFFFFFF00 to 0x2E7 only 999 ticks pass across the wrap, yet 0x2E7 < 0xFFFFFF00, so it is
    // sent.
    const Step steps[] = {
        {NOTIFY_CREATE_PROGRESS, 5000, true},  // none sent yet
        {NOTIFY_CREATE_PROGRESS, 5000, false},
        {NOTIFY_CREATE_PROGRESS, 5999, false},
        {NOTIFY_CREATE_PROGRESS, 6000, false},  // exactly 1000 ms is not more than 1000 ms
        {NOTIFY_EXTRACT_PROGRESS, 6000, true},  // a separate event code
        {NOTIFY_CREATE_PROGRESS, 6001, true},
        {NOTIFY_CREATE_ITEM_END, 6002, true},  // other events are not throttled
        {NOTIFY_CREATE_ITEM_END, 6002, true},
        {NOTIFY_CREATE_PROGRESS, 6500, false},
        {NOTIFY_CREATE_PROGRESS, 100, true},  // the tick count wrapped below the remembered value
        {NOTIFY_CREATE_PROGRESS, 900, false},
        {NOTIFY_EXTRACT_PROGRESS, 7001, true},
        {NOTIFY_EXTRACT_PROGRESS, 0xFFFFFF00u, true},
        {NOTIFY_EXTRACT_PROGRESS, 0xFFFFFFFFu, false},
        {NOTIFY_EXTRACT_PROGRESS, 0x000002E7u, true},  // wrapped, though less than 1000 ms passed
    };
    RecordingTarget target;
    CProgressThrottle throttle;
    FakeClock clock;
    // One throttle and one sender run through all steps, so the remembered ticks carry from step
    // to step.
    CNotifySender sender(&target, 0x8003, throttle, clock.Source());
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        clock.now = steps[i].tick;
        const size_t before = target.calls.size();
        sender.Send(steps[i].event, nullptr);
        EXPECT_EQ(target.calls.size() - before, steps[i].sent ? 1u : 0u);
    }
}

TEST_F(Notify, CancelledProgressIsNotRemembered) {
    RecordingTarget target;
    CProgressThrottle throttle;
    FakeClock clock;
    CNotifySender sender(&target, 0x8003, throttle, clock.Source());

    target.defaultReply = 1;
    clock.now = 10000;
    EXPECT_TRUE(ThrowsCancel(sender, NOTIFY_EXTRACT_PROGRESS, nullptr));
    target.defaultReply = 0;
    // The call at tick 10000 was logged but cancelled, so this call at 10010 is the first one
    // remembered.
    clock.now = 10010;  // sent: the cancelled event left no remembered tick
    sender.Send(NOTIFY_EXTRACT_PROGRESS, nullptr);
    clock.now = 10020;  // not sent: 10010 is remembered
    sender.Send(NOTIFY_EXTRACT_PROGRESS, nullptr);
    // The two calls are the cancelled one at 10000 and the sent one at 10010.
    EXPECT_EQ(target.calls.size(), 2u);

    target.defaultReply = 1;
    // 11011 − 10010 = 1001 is over 1000, so this call is sent and then cancelled.
    clock.now = 11011;
    EXPECT_TRUE(ThrowsCancel(sender, NOTIFY_EXTRACT_PROGRESS, nullptr));
    target.defaultReply = 0;
    clock.now = 11012;  // still due: 10010 is still the remembered tick
    sender.Send(NOTIFY_EXTRACT_PROGRESS, nullptr);
    // Four calls: the two above, the cancelled one at 11011, and the one at 11012.
    EXPECT_EQ(target.calls.size(), 4u);
}

TEST_F(Notify, ThrottleOutlivesTheJob) {
    RecordingTarget target;
    CProgressThrottle throttle;
    FakeClock clock;
    clock.now = 500;
    {
        CNotifySender job1(&target, 0x8003, throttle, clock.Source());
        job1.Send(NOTIFY_CREATE_PROGRESS, nullptr);
    }
    clock.now = 600;
    CNotifySender job2(&target, 0x8003, throttle, clock.Source());
    // The tick remembered by job1 at 500 lives in the shared throttle, so 600 is within 1000 ticks
    // and job2 sends nothing.
    job2.Send(NOTIFY_CREATE_PROGRESS, nullptr);
    EXPECT_EQ(target.calls.size(), 1u);
    // Process() returns the same throttle object on every call.
    EXPECT_EQ(&CProgressThrottle::Process(), &CProgressThrottle::Process());
}
