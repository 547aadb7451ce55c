// The session's folder watch over the private-directory watch thread.
#include "session/Session.h"
#include "workflows/DirectoryWatch.h"

namespace KOVA {

namespace {

class CFolderWatch : public IFolderWatch {
public:
    ~CFolderWatch() override { Stop(); }

    void Start(const std::string& watchRoot, std::weak_ptr<kova::platform::INoticeTarget> listener,
               SessionNotice notice) override {
        Stop();
        m_folder.clear();
        m_thread = std::make_unique<CPrivateDirectoryWatchThread>();
        // Finds the folder at once (a root that cannot be watched still has
        // its folder found; no later change is then seen); the listener comes
        // after that first search, which only tells what is there.
        m_thread->Start(watchRoot);
        m_listener = listener;
        m_thread->AddListener(listener, static_cast<uint32_t>(notice));
    }

    std::string CurrentFolder() override { return m_thread ? m_thread->GetCurrentFolder() : m_folder; }

    void Stop() override {
        if (!m_thread) return;
        // The listener goes first, so that nothing is posted to a receiver
        // that is going away while the thread ends.
        m_thread->RemoveListener(m_listener);
        m_thread->Stop();
        m_folder = m_thread->GetCurrentFolder();
        m_thread.reset();
    }

private:
    std::unique_ptr<CPrivateDirectoryWatchThread> m_thread;
    std::weak_ptr<kova::platform::INoticeTarget> m_listener;
    std::string m_folder;  // the folder last found, kept after the stop
};

}  // namespace

std::unique_ptr<IFolderWatch> MakeFolderWatch() { return std::make_unique<CFolderWatch>(); }

}  // namespace KOVA
