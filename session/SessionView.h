// What the application session needs from an edition's user interface: the
// questions of the log-in and the settings, message boxes by string number,
// the main window and the tray state, and a window for the workflows. The
// session decides; the view only asks and shows. Every call comes on the
// thread that drives the session (the edition's user-interface thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/SettingData.h"
#include "workflows/WorkflowRunner.h"

namespace KOVA {

class WorkflowRunner;

// The answers of the first-run set-up: password, confirmation, hint and the
// place of the KOVA folder (PFL_USBMEMORY or PFL_DESKTOP).
struct FirstRunAnswers {
    std::string password;
    std::string confirmation;
    std::string hint;
    int32_t place = PFL_USBMEMORY;
};

// A password question. `messageId` is the line above the field (0: the
// log-in text of the edition's own); `location` the unpack-place line of the
// log-in (empty elsewhere); `hint` the text the hint button shows (the
// button is disabled when it is empty).
struct PasswordQuestion {
    int32_t messageId = 0;
    std::string location;
    std::string hint;
};

// Checks the typed answers: 0 accepts them, anything else is the string
// number of an information box to show before asking again (the window stays
// open with what was typed).
using PasswordCheck = std::function<int32_t(const std::string& password)>;
using FirstRunCheck = std::function<int32_t(const FirstRunAnswers& answers)>;

class ISessionView {
public:
    virtual ~ISessionView() = default;

    // The log-in or settings password: asks until `check` accepts (true) or
    // the user cancels (false). No limit on the tries.
    virtual bool AskPassword(const PasswordQuestion& question, const PasswordCheck& check) = 0;
    // The first-run set-up; true with `answers` once `check` accepted them,
    // false when cancelled. The session clears the password fields after use.
    virtual bool AskFirstRun(const FirstRunCheck& check, FirstRunAnswers& answers) = 0;
    // Several drives hold a KOVA data folder: the index of the chosen one, or
    // -1 to end.
    virtual int ChooseDrive(const std::vector<std::string>& drives) = 0;
    // A password-less entry: KOVA ID and OS shown, the name editable;
    // `captionId` 124 (register) or 125 (change). False when cancelled.
    virtual bool AskPasswordLessEntry(int32_t captionId, CKOVASettingPasswordLessData& entry) = 0;

    // A message box; the answer for yes/no boxes, Ok otherwise.
    virtual MessageAnswer ShowMessage(const MessageRequest& request) = 0;
    // A message of this edition's own (already in the user's language).
    virtual MessageAnswer ShowText(const std::string& text, MessageIcon icon, bool yesNo) = 0;

    // The main window: open it, or bring it forward when it is open.
    virtual void ShowMainWindow() = 0;
    virtual bool MainWindowOpen() const = 0;
    // Another start asked for the window: bring forward whatever question or
    // window of the session is open.
    virtual void BringForward() = 0;
    // The state the main window and the tray show changed: the present
    // flag, the folder path, the unlocked and hiding flags.
    virtual void Refresh() = 0;
    // The session has ended: leave the event loop.
    virtual void Quit() = 0;

    // The window of a workflow: the workflow is constructed with this host,
    // then RunWorkflow runs it modally (and returns once it has ended).
    virtual IProgressHost& ProgressHost() = 0;
    virtual void RunWorkflow(WorkflowRunner& workflow) = 0;
};

}  // namespace KOVA
