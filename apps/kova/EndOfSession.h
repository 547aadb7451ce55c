// The end of the user's session for the desktop edition: the session
// manager's commit-data request and SIGTERM (SIGHUP, SIGINT), the signals
// through a self-pipe into the GUI thread's event loop.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSessionManager;
class QSocketNotifier;

namespace kova::desktop {

class CEndOfSession : public QObject {
    Q_OBJECT
public:
    // `onEnd` runs on the GUI thread; false refuses the end (the session
    // manager is told to cancel the logout).
    explicit CEndOfSession(std::function<bool()> onEnd);
    ~CEndOfSession() override;
    CEndOfSession(const CEndOfSession&) = delete;
    CEndOfSession& operator=(const CEndOfSession&) = delete;

    // 0, or the errno of a failed set-up.
    int Error() const { return m_error; }

private:
    void OnSignal();
    void OnCommitData(QSessionManager& manager);

    std::function<bool()> m_onEnd;
    int m_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_error = 0;
};

}  // namespace kova::desktop
