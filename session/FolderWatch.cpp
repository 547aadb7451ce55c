// The session's folder watch over the private-directory watch thread.
#include "core/Path.h"
#include "session/Session.h"

namespace KOVA {

namespace {

// Interim: finds the folder once; the watch thread takes over its place.
class CFolderWatch : public IFolderWatch {
public:
    void Start(const std::string& watchRoot, std::weak_ptr<kova::platform::INoticeTarget>, uint32_t) override {
        if (!Path::FindKovaFolder(watchRoot, true, m_folder) && Path::FindKovaFolder(watchRoot, false, m_folder)) {
            Path::MarkKovaFolder(m_folder);
        }
    }
    std::string CurrentFolder() override { return m_folder; }
    void Stop() override {}

private:
    std::string m_folder;
};

}  // namespace

std::unique_ptr<IFolderWatch> MakeFolderWatch() { return std::make_unique<CFolderWatch>(); }

}  // namespace KOVA
