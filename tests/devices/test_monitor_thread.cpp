/*
 * Exercises CUSBEnumerateThread on a FakeSystem. Start lists the attached devices before it
 * returns; after that, RequestScan or a changed mount table makes the thread scan again and send
 * each registered listener its own message id. A test can supply its own enumerator, and
 * GatedEnumerator holds one chosen call so that requests pile up while a scan runs.
 * NoticeLog::WaitFor blocks until a listener has seen a given number of notices.
 */
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "devices/FakeSystem.h"
#include "devices/USBEnumerateThread.h"

using namespace KOVA;
using kova::test::NoticeLog;

namespace {

// Message id given to AddListener and expected back in each notice; the second listener registers
// kScanNotice + 1 to show that each listener gets the id it registered with.
constexpr uint32_t kScanNotice = 0x8002;

class MonitorThreadTest : public ::testing::Test {
protected:
    // Every test of the fixture starts with the stick attached and mounted, so Start's first
    // listing holds exactly one device.
    void SetUp() override {
        system_.Plug("stick");
        system_.Mount("stick");
    }

    kova::test::FakeSystem system_;
};

// An enumerator that holds the chosen call until the test lets it go.
class GatedEnumerator {
public:
    explicit GatedEnumerator(int gatedCall) : m_gatedCall(gatedCall) {}

    // Counts calls under the lock. The call whose number equals m_gatedCall marks itself entered,
    // wakes WaitEntered and blocks until Release, giving up the lock while it waits. Each call
    // then appends one record whose vendor id is its call number, so a list read afterwards shows
    // which call made it: the third call gives vendor id 3.
    void operator()(std::vector<CUSBEnumerateData>& out) {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        if (m_calls == m_gatedCall) {
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released; });
        }
        CUSBEnumerateData device;
        device.m_nVendorId = static_cast<uint16_t>(m_calls);
        out.push_back(device);
    }
    // Gives up after ten seconds and returns false, so a monitor that never reaches the gated call
    // fails the assertion instead of hanging the test.
    bool WaitEntered() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entered; });
    }
    void Release() {
        {
            std::lock_guard lock(m_mutex);
            // The flag is set under the lock so the blocked call's predicate cannot miss it; the
            // notification follows once the lock is dropped.
            m_released = true;
        }
        m_changed.notify_all();
    }
    int Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // One-based number of the call to hold; a number never reached means no call blocks.
    int m_gatedCall;
    int m_calls = 0;
    bool m_entered = false;
    bool m_released = false;
};

}  // namespace

TEST_F(MonitorThreadTest, StartListsTheDevicesAtOnceAndAScanTellsEveryListener) {
    CUSBEnumerateThread monitor(system_.Sources());
    ASSERT_EQ(monitor.Start(), 0);
    EXPECT_TRUE(monitor.Running());
    ASSERT_EQ(monitor.DeviceList().size(), 1u);
    EXPECT_EQ(monitor.DeviceList()[0].m_strSerialNumber, "4C530001230101117293");
    EXPECT_TRUE(monitor.DeviceList()[0].m_strProduct.empty()) << "ids and serial number only";

    auto first = std::make_shared<NoticeLog>();
    auto second = std::make_shared<NoticeLog>();
    monitor.AddListener(first, kScanNotice);
    monitor.AddListener(second, kScanNotice + 1);
    monitor.AddListener(first, kScanNotice);  // once per listener
    EXPECT_EQ(monitor.ListenerCount(), 2u);

    // With the attached set replaced by an empty one, the scan comes back with no devices, which
    // the last expectation checks.
    system_.Plug("empty");
    monitor.RequestScan();
    ASSERT_TRUE(first->WaitFor(1));
    ASSERT_TRUE(second->WaitFor(1));
    EXPECT_EQ(first->Notices()[0].message, kScanNotice);
    EXPECT_EQ(first->Notices()[0].first, 0);
    EXPECT_EQ(first->Notices()[0].second, 0);
    EXPECT_EQ(second->Notices()[0].message, kScanNotice + 1);
    EXPECT_TRUE(monitor.DeviceList().empty()) << "the list is that of the finished scan";
}

// Call 1 is Start's listing and call 2 is the first requested scan, held at the gate. The ten
// requests made while it is held fold into one further scan, call 3. That gives two counted scans,
// two notices, three calls, and a last list from call 3 whose record has vendor id 3.
TEST_F(MonitorThreadTest, ABurstOfRequestsDuringAScanGivesOneFurtherScan) {
    auto gate = std::make_shared<GatedEnumerator>(2);  // call 1 is Start's own listing
    CUSBEnumerateThread monitor(system_.Sources(), [gate](auto& out) { (*gate)(out); });
    ASSERT_EQ(monitor.Start(), 0);
    auto log = std::make_shared<NoticeLog>();
    monitor.AddListener(log, kScanNotice);

    monitor.RequestScan();
    ASSERT_TRUE(gate->WaitEntered());
    for (int i = 0; i < 10; ++i) monitor.RequestScan();
    gate->Release();
    ASSERT_TRUE(log->WaitFor(2));
    monitor.Stop();

    EXPECT_EQ(monitor.ScanCount(), 2u);
    EXPECT_EQ(log->Count(), 2u);
    EXPECT_EQ(gate->Calls(), 3);
    ASSERT_EQ(monitor.DeviceList().size(), 1u);
    EXPECT_EQ(monitor.DeviceList()[0].m_nVendorId, 3) << "the list of the last scan";
}

TEST_F(MonitorThreadTest, AListenerThatWasDestroyedIsDroppedAtTheNextScan) {
    CUSBEnumerateThread monitor(system_.Sources());
    ASSERT_EQ(monitor.Start(), 0);
    auto kept = std::make_shared<NoticeLog>();
    auto gone = std::make_shared<NoticeLog>();
    monitor.AddListener(kept, kScanNotice);
    monitor.AddListener(gone, kScanNotice);
    gone.reset();
    // Destroying a listener does not unregister it; the count only falls once the next scan
    // reaches it.
    EXPECT_EQ(monitor.ListenerCount(), 2u);

    monitor.RequestScan();
    ASSERT_TRUE(kept->WaitFor(1));
    EXPECT_EQ(monitor.ListenerCount(), 1u);
}

TEST_F(MonitorThreadTest, AChangedMountTableWakesTheThread) {
    CUSBEnumerateThread monitor(system_.Sources());
    ASSERT_EQ(monitor.Start(), 0);
    // The streamed front() is evaluated only when the expectation fails, that is, when the list is
    // not empty.
    EXPECT_TRUE(monitor.Problems().empty()) << monitor.Problems().front();
    auto log = std::make_shared<NoticeLog>();
    monitor.AddListener(log, kScanNotice);

    // Replaced by a rename, as FakeSystem does.
    system_.Mount("none");
    ASSERT_TRUE(log->WaitFor(1));

    // Written in place.
    {
        // Appending keeps the same file rather than replacing it by rename, which is the second
        // way a mount table can change.
        std::ofstream out(system_.At("mounts/mountinfo"), std::ios::app);
        out << "50 27 8:17 / " << system_.At("media/STICK") << " rw - vfat /dev/sdb1 rw\n";
    }
    ASSERT_TRUE(log->WaitFor(2));
    // Another file in the folder is no mount table.
    {
        std::ofstream other(system_.At("mounts/other"));
        other << "x";
    }
    system_.Mount("stick");
    ASSERT_TRUE(log->WaitFor(3));
}

TEST_F(MonitorThreadTest, WithoutAMountTableTheProblemIsToldAndRequestsStillScan) {
    KOVA::DeviceSources sources = system_.Sources();
    sources.mountTable = system_.At("no-such-folder/mountinfo");
    CUSBEnumerateThread monitor(sources);
    ASSERT_EQ(monitor.Start(), 0);
    ASSERT_EQ(monitor.Problems().size(), 1u);
    // The reported problem names the missing path and carries the system's error text.
    EXPECT_NE(monitor.Problems()[0].find(sources.mountTable), std::string::npos) << monitor.Problems()[0];
    EXPECT_NE(monitor.Problems()[0].find("No such file"), std::string::npos) << monitor.Problems()[0];

    auto log = std::make_shared<NoticeLog>();
    monitor.AddListener(log, kScanNotice);
    monitor.RequestScan();
    EXPECT_TRUE(log->WaitFor(1));
}

TEST_F(MonitorThreadTest, StopEndsTheThreadOnceAndLaterRequestsDoNothing) {
    auto monitor = std::make_unique<CUSBEnumerateThread>(system_.Sources());
    ASSERT_EQ(monitor->Start(), 0);
    auto log = std::make_shared<NoticeLog>();
    monitor->AddListener(log, kScanNotice);
    monitor->Stop();
    EXPECT_FALSE(monitor->Running());
    monitor->Stop();
    monitor->RequestScan();
    // Start's own listing is not counted by ScanCount, so zero shows that the request made after
    // Stop did not scan.
    EXPECT_EQ(monitor->ScanCount(), 0u);
    EXPECT_EQ(monitor->DeviceList().size(), 1u) << "the last list stays readable";
    monitor.reset();  // and the destructor after a stop is harmless
    EXPECT_EQ(log->Count(), 0u);
}

TEST_F(MonitorThreadTest, AThreadNeverStartedIsDestroyedQuietly) {
    CUSBEnumerateThread monitor(system_.Sources());
    monitor.RequestScan();
    EXPECT_FALSE(monitor.Running());
    // Nothing has listed the devices yet, so the list is empty.
    EXPECT_TRUE(monitor.DeviceList().empty());
}

TEST(SystemMonitorTest, TheSystemsOwnSourcesCanBeWatchedAndReleased) {
    // /sys and /proc/self/mountinfo: udev's monitor where there is one, poll()
    // on mountinfo always.
    CUSBEnumerateThread monitor(KOVA::DeviceSources{});
    ASSERT_EQ(monitor.Start(), 0);
    for (const auto& problem : monitor.Problems()) {
        // rfind with position 0 tests whether the problem text starts with udev; a problem from
        // any other source fails.
        EXPECT_EQ(problem.rfind("udev", 0), 0u) << "only udev may be missing here: " << problem;
    }
    auto log = std::make_shared<NoticeLog>();
    monitor.AddListener(log, kScanNotice);
    monitor.RequestScan();
    EXPECT_TRUE(log->WaitFor(1));
    monitor.Stop();
    EXPECT_FALSE(monitor.Running());
}
