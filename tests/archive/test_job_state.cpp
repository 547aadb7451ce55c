/*
 * Tests the process-wide job state reached through CGlobalVariables: the single instance, the
 * notify target and message, the running flag, the error outcome with its wide-character text, and
 * a per-thread system error. Because this state is global and shared by every test in the process,
 * the JobState fixture resets each piece of it before and after every test. RunJobBody is driven
 * by a table of bodies that throw each kind of failure. Each row checks the return value, error
 * data and stored text it leaves in place of a stale outcome. GetErrorStringW is called with
 * buffers of awkward sizes, and sentinel bytes after each buffer catch any write past its end.
 */
#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive/Cipher.h"
#include "archive/JobFailures.h"
#include "archive/JobState.h"
#include "archive/MFCEx/Exceptions.h"
#include "archive/Notify.h"

using namespace TOLMLibV2;

namespace {

// An INotifyTarget whose IsAlive answer is fixed when it is built. Send does nothing, so only the
// liveness check in SetNotifyWindow matters.
class FakeTarget : public INotifyTarget {
public:
    explicit FakeTarget(bool alive) : m_alive(alive) {}
    intptr_t Send(unsigned, uintptr_t, void*) override { return 0; }
    bool IsAlive() const override { return m_alive; }
    bool m_alive;
};

// Every test starts and ends with an idle, clean job state.
class JobState : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    // ClearCurrentSystemError only clears the calling thread's value. That is enough because every
    // test joins its helper threads before it ends.
    static void Clean() {
        ClearErrorOutcome();
        ResetNotifyWindow();
        LeaveJob();
        ClearCurrentSystemError();
    }
};

}  // namespace

TEST_F(JobState, OneInstancePerProcessWithIdleInitialValues) {
    CGlobalVariables* seen = nullptr;
    // Instance is taken on a second thread, so the equal addresses show one object per process,
    // not one per thread.
    std::thread other([&] { seen = &CGlobalVariables::Instance(); });
    other.join();
    EXPECT_EQ(seen, &CGlobalVariables::Instance());
    EXPECT_EQ(IsJobRunning(), 0);
    EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{0, 0}));
    EXPECT_EQ(CGlobalVariables::Instance().m_notifyWindow.Get(), nullptr);
    EXPECT_EQ(CGlobalVariables::Instance().m_notifyMessage.Get(), 0u);
}

TEST_F(JobState, NotifyWindowIsStoredOnlyWhenAlive) {
    auto& g = CGlobalVariables::Instance();
    FakeTarget live(true), dead(false);

    // A live target is stored and the call returns 1. A dead or null target returns 0 and clears
    // the stored target, but the message is replaced in every case, as the 0x8004 and 7 checks
    // show.
    EXPECT_EQ(SetNotifyWindow(&live, 0x8003), 1);
    EXPECT_EQ(g.m_notifyWindow.Get(), &live);
    EXPECT_EQ(g.m_notifyMessage.Get(), 0x8003u);

    EXPECT_EQ(SetNotifyWindow(&dead, 0x8004), 0);
    EXPECT_EQ(g.m_notifyWindow.Get(), nullptr);
    EXPECT_EQ(g.m_notifyMessage.Get(), 0x8004u);

    EXPECT_EQ(SetNotifyWindow(nullptr, 7), 0);
    EXPECT_EQ(g.m_notifyWindow.Get(), nullptr);
    EXPECT_EQ(g.m_notifyMessage.Get(), 7u);

    SetNotifyWindow(&live, 0x8003);
    // ResetNotifyWindow returns both the target and the message to their idle values, null and 0,
    // and reports 1.
    EXPECT_EQ(ResetNotifyWindow(), 1);
    EXPECT_EQ(g.m_notifyWindow.Get(), nullptr);
    EXPECT_EQ(g.m_notifyMessage.Get(), 0u);
}

TEST_F(JobState, RunningFlagIsTestedAndSetInOneStep) {
    EXPECT_TRUE(TryEnterJob());
    EXPECT_EQ(IsJobRunning(), 1);
    EXPECT_FALSE(TryEnterJob());
    EXPECT_EQ(IsJobRunning(), 1);
    LeaveJob();
    EXPECT_EQ(IsJobRunning(), 0);

    // Many threads race for the flag: exactly one wins each round.
    for (int round = 0; round < 50; ++round) {
        // Counts the threads whose TryEnterJob returned true. A count above 1 means two threads
        // both saw the flag clear, so testing and setting the flag were not one step.
        std::atomic<int> winners{0};
        // All four threads spin on go and then call TryEnterJob as close together as the scheduler
        // allows, which makes a real race likely.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                if (TryEnterJob()) ++winners;
            });
        }
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(winners.load(), 1) << "round " << round;
        // The winner's flag is cleared so the next round starts idle.
        LeaveJob();
    }
}

TEST_F(JobState, ErrorStringBuffers) {
    const std::wstring text = L"/usb/KOVA/a.txt";  // 15 characters
    const unsigned w = sizeof(wchar_t);
    // The required size counts the terminating zero. With a 2-byte wchar_t it is (15 + 1) * 2 = 32
    // bytes; with a 4-byte wchar_t it is 64. GetErrorStringW returns this count whatever buffer is
    // passed, null included.
    const unsigned needed = static_cast<unsigned>((text.size() + 1) * w);
    SetErrorOutcome({2, 13}, text);

    EXPECT_EQ(GetErrorStringW(nullptr, 0), needed);
    EXPECT_EQ(GetErrorStringW(nullptr, 100), needed);

    struct Case {
        unsigned bufferBytes;
        size_t copiedCharacters;
    };
    // The number of whole characters copied is the number of whole wchar_t slots in the buffer
    // minus one for the terminator, capped at the text length. With w = 2: 7 bytes give 3 slots
    // and 2 characters; 31 bytes give 15 slots and 14 characters.
    const Case cases[] = {
        {0, 0},
        {1, 0},
        {2, 0},
        {w - 1, 0},
        {w, 0},
        {w + 1, 0},
        {2 * w, 1},
        {2 * w + 3, (w + 3) / w},  // a part of a character is left zero
        {5 * w, 4},
        {needed - 1, text.size() - 1},
        {needed, text.size()},
        {needed + 3 * w, text.size()},
    };
    constexpr unsigned char kSentinel = 0xA5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bufferBytes);
        // The vector is larger than every case's buffer and is filled with kSentinel, so any byte
        // written past bufferBytes shows up.
        std::vector<unsigned char> memory(needed + 8 * w, kSentinel);
        EXPECT_EQ(GetErrorStringW(memory.data(), c.bufferBytes), needed);
        // Bytes past the buffer are never touched.
        for (size_t i = c.bufferBytes; i < memory.size(); ++i) ASSERT_EQ(memory[i], kSentinel) << i;
        // A zero-byte buffer has no room for text or terminator, so only the sentinel check
        // applies.
        if (c.bufferBytes == 0) continue;
        // The copied characters, then zeros up to the end of the buffer.
        std::wstring copied(c.copiedCharacters, L'\0');
        std::memcpy(copied.data(), memory.data(), c.copiedCharacters * w);
        EXPECT_TRUE(copied == text.substr(0, c.copiedCharacters));
        // Every byte after the copied characters up to bufferBytes must be zero: the terminator,
        // any unused slots and any partial slot.
        for (size_t i = c.copiedCharacters * w; i < c.bufferBytes; ++i) ASSERT_EQ(memory[i], 0) << i;
    }
}

TEST_F(JobState, EmptyErrorStringNeedsNothingButStillZeroesTheBuffer) {
    // No text is given. The required size is then 0, not one terminator, yet the whole buffer
    // passed in is still zeroed.
    SetErrorOutcome({1, 10});
    std::vector<unsigned char> memory(4 * sizeof(wchar_t), 0xA5);
    EXPECT_EQ(GetErrorStringW(memory.data(), static_cast<unsigned>(memory.size())), 0u);
    for (auto b : memory) EXPECT_EQ(b, 0);
    EXPECT_EQ(GetErrorStringW(nullptr, 0), 0u);
}

TEST_F(JobState, CurrentSystemErrorBelongsToTheThread) {
    // A newly started thread must read 0, while this thread keeps 28 until it clears the value
    // itself.
    SetCurrentSystemError(28);
    int seenElsewhere = -1;
    std::thread other([&] { seenElsewhere = CurrentSystemError(); });
    other.join();
    EXPECT_EQ(seenElsewhere, 0);
    EXPECT_EQ(CurrentSystemError(), 28);
    ClearCurrentSystemError();
    EXPECT_EQ(CurrentSystemError(), 0);
}

TEST_F(JobState, FailuresMapToOutcomes) {
    struct Row {
        const char* name;
        std::function<void()> body;
        _TOLMV2_ERRORDATA data;
        std::wstring text;
        int result;
    };
    // Success returns 0, the three JobError values return the number shown in their rows, and
    // every other failure returns -1. Rows with a file exception, or with a nonzero system error
    // set inside the body, record 2 with that number. The rest record 1.
    const Row rows[] = {
        {"success", [] {}, {0, 0}, L"", 0},
        {"cancel", [] { throw ERROR_CANCEL; }, {1, 12}, L"", 12},
        {"format", [] { throw ERROR_FORMAT; }, {1, 10}, L"", 10},
        {"compression", [] { throw ERROR_COMPRESSION; }, {1, 10}, L"", 10},
        {"file exception", [] { throw MFCEx::CFileExceptionW(112, L"/usb/data.arc"); }, {2, 112}, L"/usb/data.arc", -1},
        {"file exception, path too long",
         [] { throw MFCEx::CFileExceptionW(-1, L"/very/long"); },
         {2, -1},
         L"/very/long",
         -1},
        {"file exception wins over the current error",
         [] {
             // The exception's own number, 2, is recorded rather than the current system error, 5.
             SetCurrentSystemError(5);
             throw MFCEx::CFileExceptionW(2, L"/x");
         },
         {2, 2},
         L"/x",
         -1},
        {"no number, no current error", [] { throw CNoErrorNumberFailure{}; }, {1, -1}, L"", -1},
        {"no number, current error",
         [] {
             SetCurrentSystemError(28);
             throw CNoErrorNumberFailure{};
         },
         {2, 28},
         L"",
         -1},
        {"cipher error", [] { throw ENDEC_DECRYPT_FAILED; }, {1, -1}, L"", -1},
        {"cipher error, current error",
         [] {
             SetCurrentSystemError(12);
             throw ENDEC_NO_MEMORY;
         },
         {2, 12},
         L"",
         -1},
        {"bad_alloc", [] { throw std::bad_alloc(); }, {1, -1}, L"", -1},
        {"runtime_error", [] { throw std::runtime_error("x"); }, {1, -1}, L"", -1},
        {"plain int", [] { throw 12; }, {1, -1}, L"", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A leftover outcome and a leftover system error from earlier work.
        SetErrorOutcome({2, 99}, L"/stale");
        SetCurrentSystemError(77);
        EXPECT_EQ(RunJobBody(row.body), row.result);
        EXPECT_EQ(GetErrorData(), row.data);
        EXPECT_TRUE(CGlobalVariables::Instance().m_errorText.Get() == row.text);
    }
}

TEST_F(JobState, EmptyBodyIsAFailureWithoutNumber) {
    // An empty std::function is treated as a failure with no number: it returns -1 and records {1,
    // -1}.
    EXPECT_EQ(RunJobBody(std::function<void()>{}), -1);
    EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{1, -1}));
}
