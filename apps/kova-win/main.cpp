// kova-win: the Windows edition. Started from the USB memory, it opens the
// KOVA folder of that memory (after the password, or at once on a
// registered PC), stays in the task tray with the main dialog on demand,
// and hides the folder again on hide and exit or at the end of the Windows
// session. It reads no command line and no environment: the drive is the
// one it lies on.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "apps/kova-win/MessageBoxes.h"
#include "apps/kova-win/TaskTrayWnd.h"
#include "core/Messages.h"
#include "platform/CrashDumps.h"
#include "session/Session.h"

namespace {

// COM for this thread (the shell's folder and icon calls use it).
class CComApartment {
public:
    CComApartment() : m_hr(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~CComApartment() {
        if (SUCCEEDED(m_hr)) ::CoUninitialize();
    }
    bool Ready() const { return SUCCEEDED(m_hr); }

private:
    HRESULT m_hr;
};

int RunMessageLoop(kova::win::CTaskTrayWnd& view) {
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (view.PreTranslate(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before anything is typed or read: a crash writes no memory image.
    kova::platform::DisableCrashDumps();
    // The dialogs are Japanese; so are the messages.
    KOVA::SetMessageLanguage(KOVA::Language::Japanese);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    CComApartment com;
    if (!com.Ready()) {
        kova::win::ShowBox(nullptr, KOVA::MessageText(KOVA::IDS_INIT_FAILED), KOVA::MessageIcon::Error, false);
        return EXIT_FAILURE;
    }
    // A running instance this start hands over to may come to the foreground.
    ::AllowSetForegroundWindow(ASFW_ANY);

    kova::win::CTaskTrayWnd view;
    int status = EXIT_FAILURE;
    {
        KOVA::CAppSession session(view, KOVA::SessionOptions{});
        view.Attach(&session);
        // Without its window the program ends before asking anything.
        const KOVA::StartResult result =
            view.Create() ? (view.ConnectQueue(), session.Start(true)) : KOVA::StartResult::Failed;
        if (result == KOVA::StartResult::HandedOver) {
            status = EXIT_SUCCESS;
        } else if (result == KOVA::StartResult::Running) {
            if (!session.Ended()) {
                // Without a tray icon the main dialog is the way to hide the folder.
                if (!view.ShowTrayIcon()) session.OpenCommand();
                RunMessageLoop(view);
            }
            status = session.LastLock() == KOVA::LockResult::Locked ? EXIT_SUCCESS : EXIT_FAILURE;
        }
        view.Attach(nullptr);
    }
    return status;
}
