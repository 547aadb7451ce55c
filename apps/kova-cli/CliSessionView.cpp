/*
 * Puts the session's questions, boxes and main window on the terminal. Each question is read
 * through CContext, checked with the callback that came with it, and asked again after a refusal;
 * with --password-stdin there is no second try, and the exit status is kept in m_status. Failed,
 * Answer and Refused are the shared paths that set m_status, and callers return it when a question
 * gives up. In a resident run the main window becomes the state printed on standard output, and
 * only changes are printed. RunWorkflow records each workflow's outcome for the command.
 */
#include "apps/kova-cli/CliSessionView.h"

#include <cerrno>
#include <ostream>

#include "apps/kova-cli/Texts.h"
#include "core/Messages.h"
#include "core/MultiCharCode.h"
#include "platform/Terminal.h"
#include "session/NewPassword.h"
#include "session/Session.h"

namespace kova::kovacli {

namespace pf = kova::platform;

namespace {

// Any icon not listed here is shown as information.
MessageKind KindOf(KOVA::MessageIcon icon) {
    switch (icon) {
    case KOVA::MessageIcon::Error:
        return MessageKind::Error;
    case KOVA::MessageIcon::Warning:
        return MessageKind::Warning;
    case KOVA::MessageIcon::Question:
        return MessageKind::Question;
    default:
        return MessageKind::Information;
    }
}

// The place answers: the option values and the words of the place list.
bool ParsePlace(const std::string& answer, int32_t& place) {
    // An empty answer chooses the USB memory, so pressing Enter takes the default. An unknown word
    // returns false and leaves `place` as it was.
    if (answer.empty() || answer == "usb" || answer == "USBメモリ") {
        place = KOVA::PFL_USBMEMORY;
        return true;
    }
    if (answer == "desktop" || answer == "デスクトップ") {
        place = KOVA::PFL_DESKTOP;
        return true;
    }
    return false;
}

}  // namespace

// Overwrites m_status with the status that InputFailure chose (InputFailure also shows the
// message). Always false, so callers can write `return Failed(rc);`.
bool CCliSessionView::Failed(int code) {
    m_status = m_context.InputFailure(code);
    return false;
}

KOVA::MessageAnswer CCliSessionView::Answer(const std::string& question) {
    if (m_context.Ask(question)) return KOVA::MessageAnswer::Yes;
    // No terminal to answer on, or the question was cancelled: that decides the exit status.
    if (m_context.AskStatus() != EXIT_REFUSED && m_status == EXIT_DONE) m_status = m_context.AskStatus();
    return KOVA::MessageAnswer::No;
}

// True means ask again. A plain no, or a check's refusal shown here, is retried on the terminal.
// With --password-stdin there is no second line, so the result is EXIT_REFUSED. A no that came
// from a failed question returns false and keeps the status it set.
bool CCliSessionView::Refused(int32_t id) {
    if (id == KOVA::kRefusedByAnswer) {
        // Answered no: asked again. A question that got no answer (no
        // terminal, Ctrl-C, Ctrl-D) has set the exit status.
        if (m_status != EXIT_DONE) return false;
    } else {
        m_context.ShowId(MessageKind::Information, id);
        if (id == KOVA::IDS_MEND_REFUSED) m_context.Hint(CliText(T_HINT_MEND, m_context.Lang()));
    }
    if (!m_context.Options().passwordStdin) return true;
    m_status = EXIT_REFUSED;
    return false;
}

bool CCliSessionView::AskPassword(const KOVA::PasswordQuestion& question, const KOVA::PasswordCheck& check) {
    if (!question.location.empty()) m_context.Show(MessageKind::Information, question.location);
    if (question.messageId != 0) m_context.ShowId(MessageKind::Information, question.messageId);
    // The hint is shown only after a refusal, never before the first try.
    for (;;) {
        std::string password;
        const int rc = m_context.ReadPassword(CliText(T_PASSWORD_PROMPT, m_context.Lang()), password);
        if (rc != 0) return Failed(rc);
        const int32_t refusal = check(password);
        // The password is wiped right after the check, before any branch, so no return path keeps
        // it.
        pf::ClearSecret(password);
        if (refusal == 0) return true;
        if (!Refused(refusal)) return false;
        if (!question.hint.empty()) {
            m_context.Show(MessageKind::Information,
                           m_context.Text(KOVA::IDS_HINT) + ": " + MultiCharCode::EscapeControls(question.hint));
        }
    }
}

bool CCliSessionView::ReadNewPassword(const std::string& prompt, KOVA::FirstRunAnswers& answers, int32_t& refusal) {
    // Wipes the confirmation left from an earlier try. An empty password returns early, so it
    // stays empty.
    pf::ClearSecret(answers.confirmation);
    int rc = m_context.ReadPassword(prompt, answers.password);
    if (rc != 0) return Failed(rc);
    // An empty password is refused before its confirmation is asked for.
    refusal = KOVA::CheckTypedPassword(answers.password);
    if (refusal != 0) return true;
    // Standard input gives one line, so the confirmation copies it and the match rule always
    // holds.
    if (m_context.Options().passwordStdin) {
        answers.confirmation = answers.password;
        return true;
    }
    // The confirmation is read straight from the terminal, never through ReadPassword, so it does
    // not use up standard input. Failed is always false, so this is true only for rc 0.
    rc = m_context.IO().terminal.ReadSecret(CliText(T_CONFIRM_PROMPT, m_context.Lang()), answers.confirmation);
    return rc == 0 || Failed(rc);
}

int CCliSessionView::AskNewPassword(const std::string& prompt, std::string& password) {
    KOVA::CNewPasswordCheck rules(*this);
    KOVA::FirstRunAnswers answers;
    // The guard wipes both typed strings on every way out of the loop, including the successful
    // return after the copy.
    struct Clear {
        KOVA::FirstRunAnswers& answers;
        ~Clear() {
            pf::ClearSecret(answers.password);
            pf::ClearSecret(answers.confirmation);
        }
    } clear{answers};
    for (;;) {
        int32_t refusal = 0;
        if (!ReadNewPassword(prompt, answers, refusal)) return m_status;
        if (refusal == 0) refusal = rules.Check(answers.password, answers.confirmation);
        if (refusal == 0) {
            password = answers.password;
            return EXIT_DONE;
        }
        // Falls back to EXIT_REFUSED when no failure status was kept.
        if (!Refused(refusal)) return m_status != EXIT_DONE ? m_status : EXIT_REFUSED;
    }
}

bool CCliSessionView::ReadPlace(int32_t& place) {
    // An answer given on the command line wins. With --password-stdin nothing is asked and the USB
    // memory is taken.
    if (m_presetPlace) {
        place = *m_presetPlace;
        return true;
    }
    place = KOVA::PFL_USBMEMORY;
    if (m_context.Options().passwordStdin) return true;
    for (;;) {
        std::string answer;
        if (const int rc = m_context.ReadLine(CliText(T_PLACE_PROMPT, m_context.Lang()), answer); rc != 0) {
            return Failed(rc);
        }
        if (ParsePlace(answer, place)) return true;
        m_context.Show(MessageKind::Information, CliText(T_BAD_PLACE, m_context.Lang()));
    }
}

bool CCliSessionView::AskFirstRun(const KOVA::FirstRunCheck& check, KOVA::FirstRunAnswers& answers) {
    const KOVA::Language lang = m_context.Lang();
    m_context.Show(MessageKind::Information, CliText(T_FIRST_RUN, lang));
    // The presets are set before the password loop, so `check` sees them from the first call.
    answers.place = m_presetPlace.value_or(KOVA::PFL_USBMEMORY);
    answers.hint = m_presetHint.value_or("");
    // The password first, checked at once (it must open an archive already
    // on the drive), then the hint, checked as soon as it is typed.
    for (;;) {
        int32_t refusal = 0;
        if (!ReadNewPassword(CliText(T_PASSWORD_PROMPT, lang), answers, refusal)) return false;
        if (refusal == 0) refusal = check(answers);
        // IDS_HINT_NOT_STORABLE concerns the hint, not the password, so it ends the password loop.
        // The hint loop below asks for the hint again, or, with a preset hint, the last check
        // reports it.
        if (refusal == 0 || refusal == KOVA::IDS_HINT_NOT_STORABLE) break;
        if (!Refused(refusal)) return false;
    }
    // With --password-stdin the hint stays empty or preset; nothing is read for it.
    if (!m_presetHint && !m_context.Options().passwordStdin) {
        for (;;) {
            // The line is read straight into answers.hint, so a refused hint is replaced on the
            // next try.
            if (const int rc = m_context.ReadLine(CliText(T_HINT_PROMPT, lang), answers.hint); rc != 0) {
                return Failed(rc);
            }
            const int32_t refusal = check(answers);
            if (refusal == 0) break;
            if (!Refused(refusal)) return false;
        }
    }
    if (!ReadPlace(answers.place)) return false;
    const int32_t refusal = check(answers);
    if (refusal == 0) return true;
    // Only an answer given on the command line can still be refused here.
    m_context.ShowId(MessageKind::Error, refusal);
    m_status = EXIT_USAGE;
    return false;
}

// The drives are numbered from 1, and the answer must be exactly that text: "2" returns index 1,
// while " 2" or "02" matches nothing and the prompt repeats without a message.
int CCliSessionView::ChooseDrive(const std::vector<std::string>& drives) {
    std::string text = CliText(T_CHOOSE_DRIVE, m_context.Lang());
    for (size_t i = 0; i < drives.size(); ++i) {
        text += "\n" + std::to_string(i + 1) + ". " + MultiCharCode::EscapeControls(drives[i]);
    }
    m_context.Show(MessageKind::Information, text);
    for (;;) {
        std::string answer;
        if (const int rc = m_context.ReadLine(CliText(T_DRIVE_NUMBER_PROMPT, m_context.Lang()), answer); rc != 0) {
            // Without a terminal, the drive hint comes before the failure message, and -1 tells
            // the caller that no drive was chosen.
            if (rc == ENXIO) m_context.Hint(CliText(T_HINT_DRIVE, m_context.Lang()));
            Failed(rc);
            return -1;
        }
        for (size_t i = 0; i < drives.size(); ++i) {
            if (answer == std::to_string(i + 1)) return static_cast<int>(i);
        }
    }
}

bool CCliSessionView::AskPasswordLessEntry(int32_t captionId, KOVA::CKOVASettingPasswordLessData& entry) {
    // A preset PC name replaces the entry without showing the caption.
    if (m_presetPcName) {
        entry.m_strComputerName = *m_presetPcName;
        return true;
    }
    m_context.ShowId(MessageKind::Information, captionId);
    std::string prompt = CliText(T_PC_NAME_PROMPT, m_context.Lang());
    prompt.replace(prompt.find("%s"), 2, MultiCharCode::EscapeControls(entry.m_strComputerName));
    std::string answer;
    if (const int rc = m_context.ReadLine(prompt, answer); rc != 0) return Failed(rc);
    // An empty answer keeps the current name shown in the prompt.
    if (!answer.empty()) entry.m_strComputerName = answer;
    return true;
}

KOVA::MessageAnswer CCliSessionView::ShowMessage(const KOVA::MessageRequest& request) {
    // Recorded before any branch, so LastBoxId also covers yes/no boxes.
    m_lastBoxId = request.stringId;
    const std::string text = MessageBoxText(m_context, request);
    if (request.yesNo && request.stringId == KOVA::IDS_PASSWORD_SHORT && m_context.Options().passwordStdin &&
        !m_context.Options().yes) {
        // A script that gives the password on standard input is not stopped
        // by the question (it may have no terminal, or one nobody watches):
        // the password is taken, and said to be short.
        m_context.Show(MessageKind::Warning, CliText(T_SHORT_PASSWORD_TAKEN, m_context.Lang()));
        return KOVA::MessageAnswer::Yes;
    }
    // Every other yes/no box becomes a question. Plain boxes are shown, and some are followed by a
    // hint or by where the settings were kept.
    if (request.yesNo) return Answer(text);
    m_context.Show(KindOf(request.icon), text);
    const KOVA::Language lang = m_context.Lang();
    switch (request.stringId) {
    case KOVA::IDS_NO_DRIVE:
        m_context.Hint(CliText(T_HINT_DRIVE, lang));
        break;
    case KOVA::IDS_ALREADY_RUNNING:
        m_context.Hint(CliText(T_HINT_ALREADY_RUNNING, lang));
        break;
    case KOVA::IDS_NOT_SET_UP:
        m_context.Hint(CliText(T_HINT_OPEN_FIRST, lang));
        break;
    case KOVA::IDS_SETTINGS_INVALID:
        m_context.ShowSettingsKept();
        break;
    default:
        break;
    }
    return KOVA::MessageAnswer::Ok;
}

KOVA::MessageAnswer CCliSessionView::ShowText(const std::string& text, KOVA::MessageIcon icon, bool yesNo) {
    if (yesNo) return Answer(text);
    m_context.Show(KindOf(icon), text);
    return KOVA::MessageAnswer::Ok;
}

void CCliSessionView::PrintState(bool always) {
    // Prints nothing outside a resident run, while the state is held, or before Attach.
    if (!m_bResident || m_bHoldState || m_session == nullptr) return;
    const KOVA::Language lang = m_context.Lang();
    std::string state = std::string(CliText(T_STATE_FOLDER, lang)) + ": " +
                        MultiCharCode::EscapeControls(m_session->FolderPath()) + "\n" + CliText(T_STATE_DRIVE, lang) +
                        ": " + MultiCharCode::EscapeControls(m_session->Drive()) + "\n" +
                        m_context.Text(m_session->StatusTextId()) + "\n";
    // The state is folder, drive and status text on three lines. Unless `always`, a state
    // identical to the last one printed is skipped, so repeated Refresh calls stay quiet.
    if (!always && state == m_lastState) return;
    m_lastState = state;
    m_context.IO().out << state << std::flush;
}

void CCliSessionView::ShowMainWindow() { PrintState(false); }

// Another start's request prints the state even when it is unchanged, once m_bShowOnRequest is
// set.
void CCliSessionView::BringForward() { PrintState(m_bShowOnRequest); }

void CCliSessionView::Refresh() {
    // The state is printed only while the folder is unlocked and not hiding or ended.
    if (m_session != nullptr && m_session->Unlocked() && !m_session->Hiding() && !m_session->Ended()) {
        PrintState(false);
    }
}

KOVA::IProgressHost& CCliSessionView::ProgressHost() {
    // Each call replaces the host. RunWorkflow makes one only when none exists, so the
    // shown-message count keeps growing across workflows.
    m_host = std::make_unique<CTerminalProgressHost>(m_context);
    return *m_host;
}

void CCliSessionView::RunWorkflow(KOVA::WorkflowRunner& workflow) {
    if (!m_host) ProgressHost();
    // `boxes` is the difference in counts, so messages from earlier workflows on the same host are
    // not counted.
    const size_t before = m_host->ShownMessages().size();
    RunWithTerminal(m_context, workflow, *m_host);
    ++m_nWorkflows;
    m_outcome.ran = true;
    m_outcome.boxes = m_host->ShownMessages().size() - before;
    m_outcome.succeeded = workflow.Succeeded() != 0;
    m_outcome.cancelled = workflow.Cancelled() != 0;
}

}  // namespace kova::kovacli
