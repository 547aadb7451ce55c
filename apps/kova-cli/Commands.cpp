// The subcommands of kova-cli, one class each.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <ostream>

#include "apps/kova-cli/Cli.h"
#include "apps/kova-cli/CliSessionView.h"
#include "apps/kova-cli/Texts.h"
#include "core/MultiCharCode.h"
#include "core/SettingData.h"
#include "platform/Secret.h"
#include "platform/Signals.h"
#include "platform/Terminal.h"
#include "session/CloseDiagnosis.h"
#include "session/DriveStatus.h"
#include "session/LockedArchives.h"
#include "session/Place.h"
#include "session/ThisPC.h"

namespace kova::kovacli {

namespace pf = kova::platform;
using KOVA::FindLockedArchives;

namespace {

// Any name other than "desktop" gives the USB memory place; the --place options only let "usb" and
// "desktop" through, so "usb" maps to PFL_USBMEMORY.
int32_t PlaceFromName(const std::string& name) { return name == "desktop" ? KOVA::PFL_DESKTOP : KOVA::PFL_USBMEMORY; }

// Looks up the translated name of the place through the context's own texts; any value other than
// PFL_DESKTOP is named as the USB memory.
std::string PlaceText(const CContext& context, int32_t pfl) {
    return context.Text(pfl == KOVA::PFL_DESKTOP ? KOVA::IDS_PLACE_DESKTOP : KOVA::IDS_PLACE_USBMEMORY);
}

// The word of a folder state in the status.
CliTextId StateText(KOVA::FolderState state) {
    // NotSetUp breaks out to the shared return below, so it and any value outside the listed cases
    // read as not set up.
    switch (state) {
    case KOVA::FolderState::NoFolder:
        return T_ST_NO_FOLDER;
    case KOVA::FolderState::Unlocked:
        return T_ST_UNLOCKED;
    case KOVA::FolderState::Locked:
        return T_ST_LOCKED;
    case KOVA::FolderState::NotFullyLocked:
        return T_ST_NOT_FULLY_LOCKED;
    case KOVA::FolderState::NotSetUp:
        break;
    }
    return T_ST_NOT_SET_UP;
}

// The command that locks the folder again, ready to paste.
std::string CloseHint(CContext& context) {
    // The translated hint holds the seven-letter placeholder COMMAND, which is replaced by the
    // context's close command line.
    std::string hint = CliText(T_HINT_CLOSE, context.Lang());
    hint.replace(hint.find("COMMAND"), 7, context.CloseCommandLine());
    return hint;
}

// `text` with each KEY replaced by its value.
std::string Filled(std::string text, std::initializer_list<std::pair<std::string_view, std::string>> values) {
    // Keys are handled in list order, and only the first occurrence of each is replaced. Each
    // search starts at the text's beginning, so it also sees values put in for earlier keys. A key
    // missing from the text is skipped.
    for (const auto& [key, value] : values) {
        const size_t at = text.find(key);
        if (at != std::string::npos) text.replace(at, key.size(), value);
    }
    return text;
}

// A close that found no folder to lock: what was found instead, and what to
// do. A drive that is locked already is no failure.
int ExplainNothingLocked(CContext& context) {
    const KOVA::Language lang = context.Lang();
    // The place comes from the loaded settings, so the diagnosis looks where this drive's folder
    // would be shown.
    const int32_t place = context.Core().GetSettingData().m_pfl;
    const KOVA::CloseDiagnosis diagnosis =
        KOVA::DiagnoseClose(context.Drive(), place, KOVA::PlaceRoot(context.Drive(), place));
    // Paths go through EscapeControls before printing, so control characters in a folder name
    // cannot reach the terminal raw.
    const std::string root = MultiCharCode::EscapeControls(diagnosis.placeRoot);
    std::string list;
    // Each path the diagnosis found goes on its own line after the message, e.g. two unmarked
    // folders give two extra lines.
    for (const std::string& path : diagnosis.paths) list += "\n" + MultiCharCode::EscapeControls(path);
    switch (diagnosis.finding) {
    // Only an already locked drive ends with EXIT_DONE; every other finding breaks out to
    // EXIT_FAILED at the end.
    case KOVA::CloseFinding::AlreadyLocked:
        context.Show(MessageKind::Information, CliText(T_ALREADY_LOCKED, lang));
        context.Hint(CliText(T_HINT_ALREADY_LOCKED, lang));
        return EXIT_DONE;
    case KOVA::CloseFinding::UnmarkedFolder:
        context.Show(MessageKind::Error, CliText(T_UNMARKED_FOLDER, lang) + list);
        context.Hint(CliText(T_HINT_UNMARKED_FOLDER, lang));
        break;
    case KOVA::CloseFinding::FolderDeeper:
        context.Show(MessageKind::Error, Filled(CliText(T_FOLDER_DEEPER, lang), {{"PLACE", root}}) + list);
        context.Hint(Filled(CliText(T_HINT_FOLDER_DEEPER, lang), {{"PLACE", root}}));
        break;
    case KOVA::CloseFinding::OtherDesktop:
        context.Show(MessageKind::Error, Filled(CliText(T_OTHER_DESKTOP, lang), {{"PLACE", root}}));
        if (!diagnosis.paths.empty()) {
            // The desktop it was opened on: the folder that holds it.
            const std::string desktop = diagnosis.paths.front().substr(0, diagnosis.paths.front().rfind('/'));
            // The hint names the folder found and a close command line aimed at that desktop,
            // ready to paste.
            context.Hint(Filled(CliText(T_HINT_OTHER_DESKTOP_KNOWN, lang),
                                {{"FOLDER", MultiCharCode::EscapeControls(diagnosis.paths.front())},
                                 {"COMMAND", context.CloseCommandLine(desktop)}}));
        } else {
            context.Hint(CliText(T_HINT_OTHER_DESKTOP, lang));
        }
        break;
    case KOVA::CloseFinding::NoFolder:
        context.Show(MessageKind::Error, Filled(CliText(T_NO_FOLDER, lang), {{"PLACE", root}}));
        context.Hint(CliText(T_HINT_NO_FOLDER, lang));
        break;
    }
    return EXIT_FAILED;
}

// Returns EXIT_DONE when the core saved the settings. Otherwise it shows the save error, adds the
// settings file's message as a hint when there is one, and returns EXIT_FAILED.
int SaveOrReport(CContext& context, const KOVA::CKOVASettingDataV2& data) {
    if (context.Core().SaveSettings(data)) return EXIT_DONE;
    context.ShowId(MessageKind::Error, KOVA::IDS_SETTINGS_SAVE_FAILED);
    const KOVA::SettingsFileResult& result = context.Core().GetLastSettingsResult();
    if (!result.message.empty()) context.Hint(result.message);
    return EXIT_FAILED;
}

// ---- open and run -------------------------------------------------------------

// What a locked lock's end tells: 0, 4 or 1 with its message; -1 when the
// folder stayed open (the caller tells why).
// What stays plain when the USB memory is away and the folder was not
// locked, and how to lock it once the USB memory is back.
void ReportLeftPlain(CContext& context, CliTextId text) {
    const KOVA::Language lang = context.Lang();
    const std::string folder = context.Session().FolderPath();
    // With no folder path known, only the general not-locked notice is shown.
    if (folder.empty()) {
        context.Show(MessageKind::Information, CliText(T_NOT_LOCKED, lang));
    } else {
        std::string line = CliText(text, lang);
        // The translated line holds the six-letter placeholder FOLDER, replaced by the escaped
        // folder path.
        line.replace(line.find("FOLDER"), 6, MultiCharCode::EscapeControls(folder));
        context.Show(MessageKind::Information, line);
    }
    // A run that goes on waiting asks again on the next signal, so it gives no lock-later hint.
    if (text == T_PLAIN_WAITING) return;
    // The seven-letter COMMAND placeholder becomes the close command line the user can run once
    // the USB memory is back.
    std::string hint = CliText(T_HINT_LOCK_LATER, lang);
    hint.replace(hint.find("COMMAND"), 7, context.CloseCommandLine());
    context.Hint(hint);
}

// Maps a lock result to an exit status: Locked gives EXIT_DONE, NotFullyLocked gives
// EXIT_NOT_FULLY_LOCKED, and EndedWithoutLock gives EXIT_FAILED. Stayed gives -1, and callers test
// for a status of 0 or more before returning it.
int ReportLockEnd(CContext& context, KOVA::LockResult result) {
    const KOVA::Language lang = context.Lang();
    switch (result) {
    case KOVA::LockResult::Locked:
        // A full lock is written straight to standard output rather than through Show.
        context.IO().out << CliText(T_LOCKED, lang) << '\n';
        return EXIT_DONE;
    case KOVA::LockResult::NotFullyLocked:
        // The record stays: status finds a desktop folder's remains by it.
        context.Show(MessageKind::Error, CliText(T_NOT_FULLY_LOCKED, lang));
        context.Hint(CliText(T_HINT_NOT_FULLY_LOCKED, lang));
        return EXIT_NOT_FULLY_LOCKED;
    case KOVA::LockResult::EndedWithoutLock:
        // The folder was left plain, so what stays plain is reported with the hint on how to lock
        // it later.
        ReportLeftPlain(context, T_PLAIN_ENDED);
        return EXIT_FAILED;
    case KOVA::LockResult::Stayed:
        break;
    }
    // Also reached for Stayed; the caller explains why the folder stayed open.
    return -1;
}

// The commands that open the folder: the first run's answers given as
// options, and the start up to the open folder.
class COpeningCommand : public ICommand {
protected:
    // Keeps the subcommand in m_sub so that Open can tell whether --hint was given at all.
    CLI::App* DefineOpening(CLI::App& app, const char* name, const char* description) {
        m_sub = app.add_subcommand(name, description);
        // The hint may be given as an empty string; Open uses count() to tell this apart from no
        // option.
        m_sub->add_option("--hint", m_hint, "first run: the password hint (default: asked, or empty)");
        // CLI11 rejects any value other than "usb" or "desktop" before Execute runs.
        m_sub->add_option("--place", m_place, "first run: where the KOVA folder is shown (default: asked, or usb)")
            ->check(CLI::IsMember({"usb", "desktop"}));
        return m_sub;
    }

    // Prepares and starts the session; EXIT_DONE with the folder open, else
    // the exit status with what happened said.
    int Open(CContext& context, bool resident) {
        CCliSessionView& view = context.View();
        // count() rather than emptiness decides, so "--hint ''" presets an empty hint, while
        // leaving the option out leaves the preset unset.
        if (m_sub->count("--hint") > 0) view.m_presetHint = m_hint;
        // An empty m_place means the option was not given, so no place is preset.
        if (!m_place.empty()) view.m_presetPlace = PlaceFromName(m_place);
        // The resident flag goes both to the view and to Start, so both see the same mode.
        view.m_bResident = resident;
        // Any status other than EXIT_DONE from Prepare is returned unchanged, and the session is
        // not started.
        if (int rc = context.Prepare(true); rc != EXIT_DONE) return rc;
        const KOVA::StartResult result = context.Session().Start(resident);
        // Running is the only result that means the folder is open.
        if (result == KOVA::StartResult::Running) return EXIT_DONE;
        // The exit status comes from the start result. The lines below only add a message and
        // never change it.
        const int status = context.StatusOf(result);
        const auto& workflow = view.LastWorkflow();
        // A workflow that ran and was cancelled is reported as cancelled, before the failure check
        // below.
        if (workflow.ran && workflow.cancelled) {
            context.Show(MessageKind::Information, CliText(T_CANCELLED, context.Lang()));
        } else if (workflow.ran && !workflow.succeeded) {
            context.Show(MessageKind::Error, CliText(T_UNLOCK_FAILED, context.Lang()));
        } else if (status == EXIT_CANCELLED && view.Status() == EXIT_DONE) {
            context.Show(MessageKind::Information, CliText(T_CANCELLED, context.Lang()));
        }
        return status;
    }

private:
    // Set by DefineOpening; Open dereferences it, so Define must run before Execute.
    CLI::App* m_sub = nullptr;
    // Filled by CLI11 from --hint; only used when count("--hint") is above zero.
    std::string m_hint;
    // Filled by CLI11 from --place; stays empty when the option is absent.
    std::string m_place;
};

class COpenCommand : public COpeningCommand {
public:
    CLI::App* Define(CLI::App& app) override {
        return DefineOpening(app, "open",
                             "unlock the KOVA folder (after the password, or at once on a registered PC); the "
                             "first run sets the password, hint and place");
    }

    // After a non-resident open, it prints the escaped folder path and the command that locks it
    // again.
    int Execute(CContext& context) override {
        if (int rc = Open(context, false); rc != EXIT_DONE) return rc;
        context.IO().out << CliText(T_UNLOCKED_AT, context.Lang()) << ": "
                         << MultiCharCode::EscapeControls(context.Session().FolderPath()) << '\n';
        context.Hint(CloseHint(context));
        return EXIT_DONE;
    }
};

// ---- run ----------------------------------------------------------------------

// Opens the folder and stays, as the tray program does: the state on
// standard output, a pulled USB memory and a moved or deleted folder
// noticed at once; Ctrl-C, SIGTERM or SIGHUP (the end of the user's session)
// hide and exit.
class CRunCommand : public COpeningCommand {
public:
    CLI::App* Define(CLI::App& app) override {
        return DefineOpening(app, "run",
                             "open the KOVA folder and stay: show its state, notice a pulled USB memory and a "
                             "moved or deleted folder; Ctrl-C, SIGTERM or SIGHUP hides it and exits");
    }

    int Execute(CContext& context) override {
        CCliSessionView& view = context.View();
        // The state is shown once the signals are counted: a signal sent on
        // seeing it is never lost between the open and the loop below.
        view.m_bHoldState = true;
        // Opened as resident, with the state held back until the signal count below is taken.
        if (int rc = Open(context, true); rc != EXIT_DONE) return rc;
        KOVA::CAppSession& session = context.Session();
        // From here on the signals are requests to hide and exit.
        pf::InterruptWatch watch;
        ITerminal& terminal = context.IO().terminal;
        // The baseline of Ctrl-C presses. Any change from it is one request, however many presses
        // came in between.
        unsigned seen = terminal.InterruptCount();
        // Releases the held state and draws it now that signals are counted.
        view.m_bHoldState = false;
        view.Refresh();
        // What the start posted (the window the settings open at start).
        while (auto notice = session.Queue()->Take(std::chrono::milliseconds(0))) session.Dispatch(*notice);
        context.Hint(CliText(T_RUNNING, context.Lang()));
        // Set only after the drain above, so notices posted by the start are not shown on request.
        view.m_bShowOnRequest = true;

        // The loop ends only when the view reports that quitting was requested.
        while (!view.QuitRequested()) {
            if (terminal.InterruptCount() != seen) {
                // Updates the baseline first, so the same presses are never handled twice.
                seen = terminal.InterruptCount();
                // While the session is ending or the drive is present, nothing is done here and
                // the loop goes on.
                if (session.EndOfSession() || session.Present()) continue;
                // The drive is away and the answer was no: a later signal asks
                // again. With no one to answer (no terminal), waiting would
                // only ignore the signals: the run ends, the folder stays plain.
                if (context.AskStatus() != EXIT_REFUSED && context.AskStatus() != EXIT_CANCELLED) {
                    ReportLeftPlain(context, T_PLAIN_ENDED);
                    return EXIT_NOT_FULLY_LOCKED;
                }
                ReportLeftPlain(context, T_PLAIN_WAITING);
                continue;
            }
            // Waits at most 200 ms for a notice, so the interrupt count is checked about five
            // times a second when idle.
            if (auto notice = session.Queue()->Take(std::chrono::milliseconds(200))) {
                // The workflow count before dispatch tells whether this notice ran a workflow.
                const size_t workflows = view.WorkflowsRun();
                session.Dispatch(*notice);
                // A workflow counts its own Ctrl-C (its cancel request); a
                // signal that came while any other notice was handled (a
                // device scan on a busy PC) still asks to hide and exit.
                if (view.WorkflowsRun() != workflows) seen = terminal.InterruptCount();
            }
        }
        // After quitting, the last lock's result decides the status; -1 means nothing was locked.
        if (const int status = ReportLockEnd(context, session.LastLock()); status >= 0) return status;
        // The folder went away: nothing was locked.
        context.Show(MessageKind::Information, CliText(T_NOT_LOCKED, context.Lang()));
        // The folder went away during the run, so this ends as a failure.
        return EXIT_FAILED;
    }
};

// ---- close --------------------------------------------------------------------

class CCloseCommand : public ICommand {
public:
    CLI::App* Define(CLI::App& app) override {
        return app.add_subcommand("close",
                                  "hide and exit: encrypt the KOVA folder into the archive on the USB "
                                  "memory and hide it");
    }

    int Execute(CContext& context) override {
        if (int rc = context.Prepare(true); rc != EXIT_DONE) return rc;
        KOVA::CAppSession& session = context.Session();
        // Starts as None; CloseCommand fills it with what it found, and the checks below read it.
        KOVA::CAppSession::FolderFound found = KOVA::CAppSession::FolderFound::None;
        // Filled by CloseCommand with the marked folders when more than one was found.
        std::vector<std::string> marked;
        const KOVA::LockResult result = session.CloseCommand(found, marked);
        const KOVA::Language lang = context.Lang();
        // A real lock end (done, not fully locked, or ended without a lock) returns at once; the
        // checks below only run when the folder stayed.
        if (const int status = ReportLockEnd(context, result); status >= 0) return status;
        // Another stick's desktop folder: refused (shown), nothing touched.
        if (found == KOVA::CAppSession::FolderFound::OtherDrive) return EXIT_REFUSED;
        // With several marked folders nothing is guessed: each one is listed, and the run is
        // refused.
        if (found == KOVA::CAppSession::FolderFound::Several) {
            std::string text = CliText(T_AMBIGUOUS_FOLDERS, lang);
            for (const std::string& folder : marked) text += "\n" + MultiCharCode::EscapeControls(folder);
            context.Show(MessageKind::Error, text);
            context.Hint(CliText(T_HINT_AMBIGUOUS_FOLDERS, lang));
            return EXIT_REFUSED;
        }
        // A status the view already set (for instance from a failed ask) wins over the checks
        // below.
        if (context.View().Status() != EXIT_DONE) return context.View().Status();
        const auto& workflow = context.View().LastWorkflow();
        // No workflow ran. A present drive means the settings failed, giving EXIT_FAILED; an
        // absent drive means the answer was no, giving EXIT_REFUSED with the plain report.
        if (!workflow.ran) {
            // The drive is absent and the answer was no, or the settings failed (shown).
            if (context.DrivePresent()) return EXIT_FAILED;
            ReportLeftPlain(context, T_PLAIN_ENDED);
            return EXIT_REFUSED;
        }
        if (workflow.cancelled) {
            context.Show(MessageKind::Information, CliText(T_CANCELLED, lang));
            return EXIT_CANCELLED;
        }
        // The lock found nothing to lock and said nothing itself.
        if (found == KOVA::CAppSession::FolderFound::None && workflow.boxes == 0) return ExplainNothingLocked(context);
        // Any other stayed-open case means the lock failed and the folder was kept plain.
        context.Show(MessageKind::Error, CliText(T_LOCK_FAILED_KEPT, lang));
        return EXIT_FAILED;
    }
};

// ---- status -------------------------------------------------------------------

class CStatusCommand : public ICommand {
public:
    CLI::App* Define(CLI::App& app) override {
        return app.add_subcommand("status",
                                  "show the drive, the settings, the place and state of the KOVA "
                                  "folder and the registered PCs");
    }

    int Execute(CContext& context) override {
        // Status prepares with false, unlike the commands that change the drive.
        if (int rc = context.Prepare(false); rc != EXIT_DONE) return rc;
        std::ostream& out = context.IO().out;
        const KOVA::Language lang = context.Lang();
        // Writes the translated label and ": " and returns the stream, so the value can be chained
        // after it.
        const auto label = [&](CliTextId id) -> std::ostream& { return out << CliText(id, lang) << ": "; };
        // Returns an owned std::string so that the words can be joined with + in the expressions
        // below.
        const auto word = [&](CliTextId id) { return std::string(CliText(id, lang)); };
        const bool present = context.DrivePresent();
        // The drive line gets " (not attached)" in the current language when the drive is absent.
        label(T_ST_DRIVE) << MultiCharCode::EscapeControls(context.Drive())
                          << (present ? std::string() : " (" + word(T_ST_NOT_ATTACHED) + ")") << '\n';
        const KOVA::StatusSettings settings = KOVA::ReadStatusSettings(context.Drive(), present, context.Key());
        // No data folder means there are no settings to read; the settings line then says none.
        const bool hasData = !settings.dataFolder.empty();
        label(T_ST_DATA_FOLDER) << (hasData ? MultiCharCode::EscapeControls(settings.dataFolder) : word(T_ST_NONE))
                                << '\n';
        const bool readable = settings.readable;
        if (hasData) {
            label(T_ST_SETTINGS) << (readable ? word(T_ST_READABLE)
                                              : word(T_ST_NOT_READABLE) + " (" +
                                                    MultiCharCode::EscapeControls(settings.failure) + ")")
                                 << '\n';
        } else {
            label(T_ST_SETTINGS) << word(T_ST_NONE) << '\n';
        }
        // What an interrupted lock or unlock left goes back before the state is
        // read; not while another kova-cli works on the drive (its work is no
        // left-over).
        if (readable && context.TryLockDrive()) context.Session().RunRecovery(settings.data);
        const KOVA::CKOVASettingDataV2& data = settings.data;
        const KOVA::FolderStatus folder =
            KOVA::ReadFolderStatus(context.Drive(), present, readable ? &settings.data : nullptr);
        if (readable) {
            // The place is printed only with readable settings, as its option word followed by its
            // translated name.
            label(T_ST_PLACE) << (data.m_pfl == KOVA::PFL_DESKTOP ? "desktop" : "usb") << " ("
                              << PlaceText(context, data.m_pfl) << ")\n";
        }
        label(T_ST_STATE) << word(StateText(folder.state)) << '\n';
        if (!folder.folder.empty()) label(T_ST_KOVA_FOLDER) << MultiCharCode::EscapeControls(folder.folder) << '\n';
        // Each locked archive found gets its own line, and so does each plain path below.
        for (const std::string& archive : folder.archives) {
            label(T_ST_ARCHIVE) << MultiCharCode::EscapeControls(archive) << '\n';
        }
        for (const std::string& path : folder.plain) label(T_ST_PLAIN) << MultiCharCode::EscapeControls(path) << '\n';
        if (readable) {
            // This PC's id is computed once and used both to mark its entry and for the registered
            // line.
            const std::string id = KOVA::ThisKovaID();
            label(T_ST_PASSWORDLESS) << data.m_PasswordLess.size() << '\n';
            // Entries are numbered from 1, the same numbers passwordless rename and remove take.
            for (size_t i = 0; i < data.m_PasswordLess.size(); ++i) {
                const auto& entry = data.m_PasswordLess[i];
                out << "  " << (i + 1) << ". " << MultiCharCode::EscapeControls(entry.m_strOsName) << " | "
                    << MultiCharCode::EscapeControls(entry.m_strComputerName);
                if (KOVA::IsEntryOf(entry, id)) out << " (" << CliText(T_THIS_PC, lang) << ")";
                out << '\n';
            }
            // Says yes when the settings list this PC as password-less.
            label(T_ST_REGISTERED) << word(KOVA::IsPasswordLessPC(data, id) ? T_ST_YES : T_ST_NO) << '\n';
        }
        return EXIT_DONE;
    }
};

// ---- settings -----------------------------------------------------------------

class CSettingsCommand : public ICommand {
public:
    CLI::App* Define(CLI::App& app) override {
        CLI::App* sub =
            app.add_subcommand("settings",
                               "after the password, show the settings or change them (a changed place moves the "
                               "unlocked KOVA folder)");
        // Each on/off option stays empty when absent, and CLI11 rejects any other value.
        sub->add_option("--start-window", m_startWindow, "open the main window at start")
            ->check(CLI::IsMember({"on", "off"}));
        sub->add_option("--fill-delete", m_fillDelete, "overwrite plain files before deleting them")
            ->check(CLI::IsMember({"on", "off"}));
        sub->add_option("--place", m_place, "where the KOVA folder is shown")->check(CLI::IsMember({"usb", "desktop"}));
        sub->add_flag("--new-password", m_newPassword,
                      "set a new password (asked twice; with --password-stdin the second line)");
        sub->add_option("--hint", m_hint, "the password hint");
        // Kept so that Execute can use count("--hint") to tell an empty hint from no hint.
        m_sub = sub;
        return sub;
    }

    int Execute(CContext& context) override {
        // Order matters: prepare, then load the settings, then ask for the password. The first
        // failing step's status is returned.
        if (int rc = context.Prepare(true); rc != EXIT_DONE) return rc;
        if (int rc = context.LoadSettingsOrFail(); rc != EXIT_DONE) return rc;
        if (int rc = context.Authenticate(KOVA::IDS_SETTINGS_PASSWORD_PROMPT); rc != EXIT_DONE) return rc;
        KOVA::ICore& core = context.Core();
        // A copy of the loaded settings, used to detect whether anything changed and to commit a
        // move.
        const KOVA::CKOVASettingDataV2 old = core.GetSettingData();
        KOVA::CKOVASettingDataV2 data = old;
        // With no change option at all, the command only prints the current settings.
        const bool any = !m_startWindow.empty() || !m_fillDelete.empty() || !m_place.empty() || m_newPassword ||
                         m_sub->count("--hint") > 0;
        if (!any) {
            Print(context, old);
            return EXIT_DONE;
        }
        bool on = false;
        // A value ParseOnOff cannot read leaves the setting as it was.
        if (!m_startWindow.empty() && ParseOnOff(m_startWindow, on)) data.m_bStartupOpenWindow = on ? 1 : 0;
        if (!m_fillDelete.empty() && ParseOnOff(m_fillDelete, on)) data.m_bUseFillDelete = on ? 1 : 0;
        if (!m_place.empty()) data.m_pfl = PlaceFromName(m_place);
        // count() lets "--hint ''" clear the hint.
        if (m_sub->count("--hint") > 0) data.m_strPasswordComment = m_hint;
        // Locked means the drive holds at least one locked archive; a new password is refused
        // then.
        const bool locked = !FindLockedArchives(context.Drive()).empty();
        if (m_newPassword && locked) {
            context.Show(MessageKind::Error, CliText(T_PASSWORD_WHILE_LOCKED, context.Lang()));
            return EXIT_REFUSED;
        }
        if (m_newPassword) {
            const std::string prompt = CliText(T_NEW_PASSWORD_PROMPT, context.Lang());
            std::string typed;
            const int rc = context.View().AskNewPassword(prompt, typed);
            const pf::Secret password = pf::Secret::Adopt(typed);  // wipes what was typed, answered or not
            if (rc != EXIT_DONE) return rc;
            // Only the hash made from the new password is stored in the settings.
            data.m_strPasswordHash = KOVA::MakeStoredPasswordHash(password.view());
        }
        // Options that repeat the current values, e.g. --place usb when the place is usb already,
        // save nothing.
        if (data == old) {
            context.Show(MessageKind::Information, CliText(T_NOTHING_CHANGED, context.Lang()));
            return EXIT_DONE;
        }
        // A changed place with no locked archive goes through CommitSettings, which also moves the
        // unlocked folder.
        if (data.m_pfl != old.m_pfl && !locked) {
            if (!context.Session().CommitSettings(data, old)) {
                const auto& workflow = context.View().LastWorkflow();
                // A cancelled workflow gives EXIT_CANCELLED; any other failed commit gives
                // EXIT_FAILED.
                if (workflow.ran && workflow.cancelled) {
                    context.Show(MessageKind::Information, CliText(T_CANCELLED, context.Lang()));
                    return EXIT_CANCELLED;
                }
                return EXIT_FAILED;
            }
            context.Show(MessageKind::Information, CliText(T_SAVED, context.Lang()));
            // When a folder is open, its new path is printed after the move.
            if (!context.Session().FolderPath().empty()) {
                context.IO().out << CliText(T_HINT_RELOCATED, context.Lang()) << ": "
                                 << MultiCharCode::EscapeControls(context.Session().FolderPath()) << '\n';
            }
            return EXIT_DONE;
        }
        // A locked folder has nothing to move: the next open shows it at the new place.
        if (int rc = SaveOrReport(context, data); rc != EXIT_DONE) return rc;
        context.Show(MessageKind::Information, CliText(T_SAVED, context.Lang()));
        return EXIT_DONE;
    }

private:
    // Uses the fixed option names and on/off words, not translations, matching what the options
    // take.
    static void Print(CContext& context, const KOVA::CKOVASettingDataV2& data) {
        std::ostream& out = context.IO().out;
        out << "start-window: " << (data.m_bStartupOpenWindow != 0 ? "on" : "off") << '\n';
        out << "fill-delete: " << (data.m_bUseFillDelete != 0 ? "on" : "off") << '\n';
        out << "place: " << (data.m_pfl == KOVA::PFL_DESKTOP ? "desktop" : "usb") << '\n';
        out << "hint: " << MultiCharCode::EscapeControls(data.m_strPasswordComment) << '\n';
        out << "password-less PCs: " << data.m_PasswordLess.size() << '\n';
    }

    CLI::App* m_sub = nullptr;
    std::string m_startWindow;
    std::string m_fillDelete;
    std::string m_place;
    std::string m_hint;
    // Set by the --new-password flag; the password is then asked for in Execute.
    bool m_newPassword = false;
};

// ---- passwordless -------------------------------------------------------------

class CPasswordlessCommand : public ICommand {
public:
    CLI::App* Define(CLI::App& app) override {
        // The help text (and its translation) names the limit.
        static_assert(KOVA::kMaxPasswordLess == 3);
        CLI::App* sub = app.add_subcommand("passwordless", "the PCs that open without a password (at most 3)");
        // Exactly one of list, add, rename or remove must follow.
        sub->require_subcommand(1);
        m_list = sub->add_subcommand("list", "list the registered PCs with their numbers");
        m_add = sub->add_subcommand("add", "register this PC");
        m_add->add_option("--name", m_name, "the name shown for this PC (default: the host name)");
        m_rename = sub->add_subcommand("rename", "give a registered PC another name");
        // Rename and remove share m_number, since only one subcommand runs.
        m_rename->add_option("number", m_number, "the PC's number in the list")->required();
        m_rename->add_option("name", m_newName, "the new name")->required();
        m_remove = sub->add_subcommand("remove", "remove a registered PC (asks first unless --yes)");
        m_remove->add_option("number", m_number, "the PC's number in the list")->required();
        return sub;
    }

    int Execute(CContext& context) override {
        if (int rc = context.Prepare(true); rc != EXIT_DONE) return rc;
        if (int rc = context.LoadSettingsOrFail(); rc != EXIT_DONE) return rc;
        if (int rc = context.Authenticate(KOVA::IDS_SETTINGS_PASSWORD_PROMPT); rc != EXIT_DONE) return rc;
        KOVA::CKOVASettingDataV2 data = context.Core().GetSettingData();
        const KOVA::Language lang = context.Lang();

        // parsed() tells which subcommand was given; list only prints.
        if (m_list->parsed()) {
            List(context, data);
            return EXIT_DONE;
        }
        if (m_add->parsed()) {
            // The entry describes this PC; --name, when given, replaces only the shown computer
            // name.
            KOVA::CKOVASettingPasswordLessData entry = KOVA::ThisPCEntry();
            if (m_add->count("--name") > 0) entry.m_strComputerName = m_name;
            // A nonzero result is the id of the refusal message. It is shown as information, and
            // the command ends with EXIT_REFUSED without saving.
            if (const int refusal = KOVA::AddPasswordLess(data, entry); refusal != 0) {
                context.ShowId(MessageKind::Information, refusal);
                return EXIT_REFUSED;
            }
            if (int rc = SaveOrReport(context, data); rc != EXIT_DONE) return rc;
            context.Show(MessageKind::Information, CliText(T_PASSWORDLESS_ADDED, lang));
            return EXIT_DONE;
        }
        // Numbers are 1-based. With two entries, 0 and 3 are rejected as a usage error, with the
        // list command as the hint.
        if (m_number < 1 || static_cast<size_t>(m_number) > data.m_PasswordLess.size()) {
            context.Show(MessageKind::Error, std::string(CliText(T_NO_ENTRY, lang)) + ": " + std::to_string(m_number));
            context.Hint("kova-cli passwordless list");
            return EXIT_USAGE;
        }
        // Converts the 1-based number to an index, e.g. number 1 gives index 0.
        const size_t index = static_cast<size_t>(m_number - 1);
        if (m_rename->parsed()) {
            data.m_PasswordLess[index].m_strComputerName = m_newName;
        } else {
            // Reached only for remove. When the answer is not yes, the context's ask status is
            // returned and nothing is erased.
            if (!context.Ask(context.Text(KOVA::IDS_PASSWORDLESS_REMOVE))) return context.AskStatus();
            data.m_PasswordLess.erase(data.m_PasswordLess.begin() + static_cast<std::ptrdiff_t>(index));
        }
        // Renaming a PC to its current name leaves the data equal to the loaded settings, so
        // nothing is saved.
        if (data == context.Core().GetSettingData()) {
            context.Show(MessageKind::Information, CliText(T_NOTHING_CHANGED, lang));
            return EXIT_DONE;
        }
        if (int rc = SaveOrReport(context, data); rc != EXIT_DONE) return rc;
        context.Show(MessageKind::Information, CliText(T_SAVED, lang));
        return EXIT_DONE;
    }

private:
    // Prints a header with the translated column names, then one numbered line per entry, marking
    // this PC.
    static void List(CContext& context, const KOVA::CKOVASettingDataV2& data) {
        std::ostream& out = context.IO().out;
        if (data.m_PasswordLess.empty()) {
            context.Show(MessageKind::Information, CliText(T_PASSWORDLESS_NONE, context.Lang()));
            return;
        }
        const std::string id = KOVA::ThisKovaID();
        out << "#  " << context.Text(KOVA::IDS_COLUMN_OS) << " | " << context.Text(KOVA::IDS_COLUMN_PC_NAME) << '\n';
        for (size_t i = 0; i < data.m_PasswordLess.size(); ++i) {
            const auto& entry = data.m_PasswordLess[i];
            out << (i + 1) << "  " << MultiCharCode::EscapeControls(entry.m_strOsName) << " | "
                << MultiCharCode::EscapeControls(entry.m_strComputerName);
            if (KOVA::IsEntryOf(entry, id)) out << "  (" << CliText(T_THIS_PC, context.Lang()) << ")";
            out << '\n';
        }
    }

    CLI::App* m_list = nullptr;
    CLI::App* m_add = nullptr;
    CLI::App* m_rename = nullptr;
    CLI::App* m_remove = nullptr;
    std::string m_name;
    std::string m_newName;
    // Stays 0 unless given, and 0 fails the range check.
    int m_number = 0;
};

}  // namespace

// Returns one instance of each of the six commands, in a fixed order, owned by the caller.
std::vector<std::unique_ptr<ICommand>> MakeCommands() {
    std::vector<std::unique_ptr<ICommand>> commands;
    commands.push_back(std::make_unique<COpenCommand>());
    commands.push_back(std::make_unique<CCloseCommand>());
    commands.push_back(std::make_unique<CRunCommand>());
    commands.push_back(std::make_unique<CStatusCommand>());
    commands.push_back(std::make_unique<CSettingsCommand>());
    commands.push_back(std::make_unique<CPasswordlessCommand>());
    return commands;
}

}  // namespace kova::kovacli
