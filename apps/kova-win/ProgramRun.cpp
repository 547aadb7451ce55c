#include "apps/kova-win/ProgramRun.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>
#include <utility>

#include "apps/kova-win/WinMessageBoxes.h"
#include "apps/kova-win/TaskTrayWnd.h"
#include "core/Messages.h"

namespace kova::win {

namespace {

// COM for this thread (the shell's folder and icon calls use it).
class CComApartment {
public:
    CComApartment() : m_hr(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~CComApartment() {
        if (SUCCEEDED(m_hr)) ::CoUninitialize();
    }
    CComApartment(const CComApartment&) = delete;
    CComApartment& operator=(const CComApartment&) = delete;
    bool Ready() const { return SUCCEEDED(m_hr); }

private:
    HRESULT m_hr;
};

int RunMessageLoop(CTaskTrayWnd& view) {
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (view.PreTranslate(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

}  // namespace

int RunProgram(KOVA::SessionOptions options) {
    // The dialogs are Japanese; so are the messages.
    KOVA::SetMessageLanguage(KOVA::Language::Japanese);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    CComApartment com;
    if (!com.Ready()) {
        ShowBox(nullptr, KOVA::MessageText(KOVA::IDS_INIT_FAILED), KOVA::MessageIcon::Error, false);
        return EXIT_FAILURE;
    }
    // A running instance this start hands over to may come to the foreground.
    ::AllowSetForegroundWindow(ASFW_ANY);

    CTaskTrayWnd view;
    int status = EXIT_FAILURE;
    {
        KOVA::CAppSession session(view, std::move(options));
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

}  // namespace kova::win
