// The terminal as the session's view: questions on the terminal (or one line
// of standard input with --password-stdin), message boxes as messages and
// yes/no questions, the workflows' window as the progress line, and in a
// resident run the main window as the state printed on standard output.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/kova-cli/Cli.h"
#include "apps/kova-cli/ProgressView.h"
#include "session/SessionView.h"

namespace kova::kovacli {

class CCliSessionView : public KOVA::ISessionView {
public:
    explicit CCliSessionView(CContext& context) : m_context(context) {}

    // Answers given on the command line instead of asking.
    std::optional<std::string> m_presetHint;
    std::optional<int32_t> m_presetPlace;
    std::optional<std::string> m_presetPcName;
    // A resident run: the main window is the state on standard output.
    bool m_bResident = false;
    // Once running, another start's request prints the state even when it
    // has not changed.
    bool m_bShowOnRequest = false;
    // The state is not printed yet (it is the cue a run's signals wait for).
    bool m_bHoldState = false;

    // The exit status a failed question decided (no terminal, input ended,
    // Ctrl-C, a wrong password from standard input); EXIT_DONE when none.
    int Status() const { return m_status; }
    // The string number of the last box shown (0: none).
    int32_t LastBoxId() const { return m_lastBoxId; }
    // What the last workflow did.
    struct WorkflowOutcome {
        bool ran = false;
        bool succeeded = false;
        bool cancelled = false;
        size_t boxes = 0;  // the messages it showed
    };
    const WorkflowOutcome& LastWorkflow() const { return m_outcome; }
    // How many workflows ran so far.
    size_t WorkflowsRun() const { return m_nWorkflows; }
    bool QuitRequested() const { return m_bQuit; }

    bool AskPassword(const KOVA::PasswordQuestion& question, const KOVA::PasswordCheck& check) override;
    bool AskFirstRun(const KOVA::FirstRunCheck& check, KOVA::FirstRunAnswers& answers) override;
    int ChooseDrive(const std::vector<std::string>& drives) override;
    bool AskPasswordLessEntry(int32_t captionId, KOVA::CKOVASettingPasswordLessData& entry) override;
    // A new password outside the first run (settings --new-password), with
    // the rules of every new password: EXIT_DONE with `password`, else the
    // exit status (the reason is shown).
    int AskNewPassword(const std::string& prompt, std::string& password);
    KOVA::MessageAnswer ShowMessage(const KOVA::MessageRequest& request) override;
    KOVA::MessageAnswer ShowText(const std::string& text, KOVA::MessageIcon icon, bool yesNo) override;
    void ShowMainWindow() override;
    bool MainWindowOpen() const override { return false; }
    void BringForward() override;
    void Refresh() override;
    void Quit() override { m_bQuit = true; }
    KOVA::IProgressHost& ProgressHost() override;
    void RunWorkflow(KOVA::WorkflowRunner& workflow) override;

    // Set by the command that drives the view (the state printed by a
    // resident run).
    void Attach(const KOVA::CAppSession* session) { m_session = session; }

private:
    // A failed read: its message, and the exit status kept; false.
    bool Failed(int code);
    // A yes/no question; a failed one keeps its exit status.
    KOVA::MessageAnswer Answer(const std::string& question);
    // A question's refusal (a check's box, or a question answered no); with
    // standard input no second try.
    bool Refused(int32_t id);
    // Reads a new password and, unless it is empty (`refusal` 103, asked
    // for no further), its confirmation; with --password-stdin the one line
    // stands for both. False when reading failed (the exit status is kept).
    bool ReadNewPassword(const std::string& prompt, KOVA::FirstRunAnswers& answers, int32_t& refusal);
    bool ReadPlace(int32_t& place);
    void PrintState(bool always);

    CContext& m_context;
    const KOVA::CAppSession* m_session = nullptr;
    std::unique_ptr<CTerminalProgressHost> m_host;
    int m_status = EXIT_DONE;
    int32_t m_lastBoxId = 0;
    WorkflowOutcome m_outcome;
    size_t m_nWorkflows = 0;
    bool m_bQuit = false;
    std::string m_lastState;
};

}  // namespace kova::kovacli
