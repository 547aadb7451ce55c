// Progress and cancel in the middle of one large item: the create job and
// the extract and verify jobs report growing byte counts while the item is
// still being worked on by the parallel workers, and a cancel given in the
// reply to such an event ends the job with the cancel result, stops the
// workers within the item and leaves no partial output file.
//
// The workers are held after their first chunks until the notify target has
// seen the bytes they did, so the tests depend on the order of events only,
// never on how fast the machine is. A hold ends after a generous guard time,
// so a missing event fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "archive/CommandOptions.h"
#include "archive/CommandParser.h"
#include "archive/CreateJob.h"
#include "archive/JobFailures.h"
#include "archive/ExtractJob.h"
#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "archive/Notify.h"
#include "support/ArchiveJobKit.h"
#include "support/ScratchDir.h"

namespace {

using namespace TOLMLibV2;
namespace pf = kova::platform;
using kova::test::ScratchDir;

const std::wstring kPassword = L"progress secret";
constexpr uint64_t kChunk = 1024 * 1024;  // the jobs' chunk of item data
constexpr uint64_t kBig = 24 * kChunk;

// Holds a worker after each of its first `held` chunks until the target has
// seen a progress event for at least those bytes, or has cancelled.
class Pacer {
public:
    explicit Pacer(int held) : m_held(held) {}

    void AfterChunk(uint64_t done) {  // on a worker thread
        std::unique_lock lock(m_mutex);
        ++m_chunks;
        if (m_cancelled) ++m_chunksAfterCancel;
        if (m_chunks > m_held) return;
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_seen >= done || m_cancelled; });
    }
    void Seen(uint64_t itemDone) {
        std::lock_guard lock(m_mutex);
        m_seen = std::max(m_seen, itemDone);
        m_changed.notify_all();
    }
    void Cancelled() {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_changed.notify_all();
    }
    int ChunksAfterCancel() {
        std::lock_guard lock(m_mutex);
        return m_chunksAfterCancel;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const int m_held;
    int m_chunks = 0;
    int m_chunksAfterCancel = 0;
    uint64_t m_seen = 0;
    bool m_cancelled = false;
};

// Records the progress events sent while the large item is open; cancels at
// the first of them when asked to.
class ItemWatcher {
public:
    ItemWatcher(Pacer& pacer, bool cancelInItem) : m_pacer(pacer), m_cancel(cancelInItem) {}

    intptr_t OnEvent(unsigned code, void* record) {
        uint64_t itemBytes = 0;
        uint64_t itemDone = 0;
        if (code == NOTIFY_CREATE_ITEM_BEGIN || code == NOTIFY_CREATE_PROGRESS || code == NOTIFY_CREATE_ITEM_END) {
            itemBytes = static_cast<CreateProgressInfo*>(record)->nItemBytes;
            itemDone = static_cast<CreateProgressInfo*>(record)->nItemDoneBytes;
        } else if (code == NOTIFY_EXTRACT_ITEM_BEGIN || code == NOTIFY_EXTRACT_PROGRESS ||
                   code == NOTIFY_EXTRACT_ITEM_END) {
            itemBytes = static_cast<ExtractProgressInfo*>(record)->nItemBytes;
            itemDone = static_cast<ExtractProgressInfo*>(record)->nItemDoneBytes;
        } else {
            return 0;
        }
        if (code == NOTIFY_CREATE_ITEM_BEGIN || code == NOTIFY_EXTRACT_ITEM_BEGIN) {
            m_inBig = itemBytes == kBig;
        } else if (code == NOTIFY_CREATE_ITEM_END || code == NOTIFY_EXTRACT_ITEM_END) {
            if (m_inBig) m_bigEnded = true;
            m_inBig = false;
        } else if (m_inBig) {
            m_inItem.push_back(itemDone);
            if (m_cancel && itemDone > 0 && itemDone < kBig) {
                m_pacer.Cancelled();
                return 1;
            }
            m_pacer.Seen(itemDone);
        }
        return 0;
    }

    const std::vector<uint64_t>& InItem() const { return m_inItem; }
    bool BigEnded() const { return m_bigEnded; }

private:
    Pacer& m_pacer;
    const bool m_cancel;
    bool m_inBig = false;
    bool m_bigEnded = false;
    std::vector<uint64_t> m_inItem;
};

CommandOptions Parse(const std::wstring& command) {
    CommandOptions options;
    EXPECT_TRUE(CtolmParseCommandW(command.c_str(), options));
    return options;
}

enum class Reading { Extract, ExtractAsking, Verify };

struct ReadingCase {
    const char* what;
    Reading reading;
};
void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.what; }

class LargeItem : public ::testing::Test {
protected:
    void SetUp() override {
        ResetNotifyWindow();
        ASSERT_EQ(pf::MakeDirectory(m_source), 0);
        ASSERT_EQ(pf::MakeDirectory(m_dest), 0);
        std::string data(kBig, '\0');
        uint32_t x = 12345;
        for (char& c : data) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        pf::NativeHandle h = pf::kInvalidHandle;
        ASSERT_EQ(pf::Open(m_source + "/big.bin", pf::kOpenWrite | pf::kOpenCreate | pf::kOpenTruncate, 0600, h), 0);
        ASSERT_EQ(pf::Write(h, data.data(), data.size()), 0);
        ASSERT_EQ(pf::Close(h), 0);
    }
    void TearDown() override { ResetNotifyWindow(); }

    int Create(Pacer& pacer, ItemWatcher& watcher) {
        kova::test::FunctionTarget target([&](unsigned code, void* record) { return watcher.OnEvent(code, record); });
        kova::test::NotifyRegistration registered(target);
        CreateJobSettings settings;
        settings.threads = 2;
        settings.afterChunk = [&](uint64_t done) { pacer.AfterChunk(done); };
        return RunCreateJob(Parse(kova::test::CreateCommand(m_archive, {m_source}, kPassword)), settings);
    }

    void MakeArchive() {
        ASSERT_EQ(ExecuteCommandW(kova::test::CreateCommand(m_archive, {m_source}, kPassword).c_str()), 0);
    }

    int Read(Reading reading, Pacer& pacer, ItemWatcher& watcher) {
        kova::test::FunctionTarget target([&](unsigned code, void* record) { return watcher.OnEvent(code, record); });
        kova::test::NotifyRegistration registered(target);
        ExtractJobSettings settings;
        settings.threads = 2;
        settings.verifyOnly = reading == Reading::Verify;
        settings.afterChunk = [&](uint64_t done) { pacer.AfterChunk(done); };
        // -ao0 asks before each existing file, so files are written one by one.
        const std::wstring rules = reading == Reading::ExtractAsking ? L" -ao0 -edo0" : L" -ao1 -edo0";
        const std::wstring command = L"e -p" + QuoteCommandArgument(kPassword) + L" -edir" +
                                     QuoteCommandArgument(kova::test::Wide(m_dest)) + rules + L" " +
                                     QuoteCommandArgument(kova::test::Wide(m_archive));
        return RunExtractJob(Parse(command), settings);
    }

    // The progress events of the large item never go back, and at least
    // three of them report distinct amounts strictly inside the item. The
    // caller polls on a clock: a slow machine (or ThreadSanitizer) may report
    // 0 before the first chunk, or the same amount twice, which is no fault.
    static void ExpectGrowingWithinTheItem(const ItemWatcher& watcher) {
        const auto& done = watcher.InItem();
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << "progress went back";
        std::vector<uint64_t> inside;
        for (const uint64_t amount : done) {
            if (amount > 0 && amount < kBig && (inside.empty() || inside.back() != amount)) inside.push_back(amount);
        }
        EXPECT_GE(inside.size(), 3u) << "distinct progress events inside the large item";
    }

    ScratchDir m_dir;
    const std::string m_source = m_dir / "src";
    const std::string m_dest = m_dir / "dest";
    const std::string m_archive = m_dir / "big.kova";
};

TEST_F(LargeItem, CreationReportsGrowingProgressWithinTheItem) {
    Pacer pacer(3);
    ItemWatcher watcher(pacer, false);
    ASSERT_EQ(Create(pacer, watcher), JOB_SUCCESS);
    EXPECT_TRUE(watcher.BigEnded());
    ExpectGrowingWithinTheItem(watcher);
    EXPECT_EQ(TestArchiveW(kova::test::Wide(m_archive).c_str(), kPassword.c_str(), false), JOB_SUCCESS);
}

TEST_F(LargeItem, ACancelWithinTheItemStopsTheCreation) {
    Pacer pacer(1);
    ItemWatcher watcher(pacer, true);
    EXPECT_EQ(Create(pacer, watcher), JOB_CANCELLED);
    EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{ERRORKIND_LIBRARY, JOB_CANCELLED}));
    EXPECT_FALSE(watcher.BigEnded());
    EXPECT_LT(pacer.ChunksAfterCancel(), static_cast<int>(kBig / kChunk / 2))
        << "the workers must stop within the item";
    // The header is written last: what is left never reads as an archive
    // (the caller deletes it, as after any failed creation).
    EXPECT_EQ(IsArchiveFileW(kova::test::Wide(m_archive).c_str()), 0);
}

class LargeItemReading : public LargeItem, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(LargeItemReading, ReportsGrowingProgressWithinTheItem) {
    MakeArchive();
    Pacer pacer(3);
    ItemWatcher watcher(pacer, false);
    ASSERT_EQ(Read(GetParam().reading, pacer, watcher), JOB_SUCCESS);
    EXPECT_TRUE(watcher.BigEnded());
    ExpectGrowingWithinTheItem(watcher);
    if (GetParam().reading != Reading::Verify) {
        EXPECT_EQ(kova::test::ReadWholeFile(m_dest + "/src/big.bin"), kova::test::ReadWholeFile(m_source + "/big.bin"));
    }
}

TEST_P(LargeItemReading, ACancelWithinTheItemStopsAndRemovesThePartialFile) {
    MakeArchive();
    Pacer pacer(1);
    ItemWatcher watcher(pacer, true);
    EXPECT_EQ(Read(GetParam().reading, pacer, watcher), JOB_CANCELLED);
    EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{ERRORKIND_LIBRARY, JOB_CANCELLED}));
    EXPECT_FALSE(watcher.BigEnded());
    EXPECT_LT(pacer.ChunksAfterCancel(), static_cast<int>(kBig / kChunk / 2))
        << "the workers must stop within the item";
    EXPECT_FALSE(pf::Exists(m_dest + "/src/big.bin")) << "no partial output may stay";
}

INSTANTIATE_TEST_SUITE_P(Jobs, LargeItemReading,
                         ::testing::Values(ReadingCase{"Extract", Reading::Extract},
                                           ReadingCase{"ExtractAsking", Reading::ExtractAsking},
                                           ReadingCase{"Verify", Reading::Verify}),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

}  // namespace
