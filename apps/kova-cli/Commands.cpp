// The subcommands of kova-cli, one class each.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <ostream>

#include "apps/kova-cli/Cli.h"
#include "session/DriveState.h"
#include "session/LockedArchives.h"
#include "apps/kova-cli/Texts.h"
#include "apps/kova-cli/Workflows.h"
#include "core/MultiCharCode.h"
#include "core/Path.h"
#include "core/SettingData.h"
#include "core/SettingFile.h"
#include "core/UniqueInformation.h"
#include "platform/MachineInfo.h"
#include "platform/Terminal.h"
#include "workflows/LockOutcome.h"
#include "workflows/NameChecks.h"

namespace kova::kovacli {

namespace pf = kova::platform;
using KOVA::ArchiveOpensWith;
using KOVA::CDriveState;
using KOVA::DataFolderOfArchive;
using KOVA::FindInterruptedArchives;
using KOVA::FindLockedArchives;
using KOVA::FindPlainLeftOvers;
using KOVA::MarkedKovaFolders;

namespace {

// Clears a password buffer when it goes out of scope.
class CSecret {
public:
    CSecret() = default;
    ~CSecret() { pf::ClearSecret(m_text); }
    CSecret(const CSecret&) = delete;
    CSecret& operator=(const CSecret&) = delete;
    std::string& Get() { return m_text; }

private:
    std::string m_text;
};

int32_t PlaceFromName(const std::string& name) {
    return name == "desktop" ? KOVA::PFL_DESKTOP : KOVA::PFL_USBMEMORY;
}

std::string PlaceText(const CContext& context, int32_t pfl) {
    return context.Text(pfl == KOVA::PFL_DESKTOP ? KOVA::IDS_PLACE_DESKTOP : KOVA::IDS_PLACE_USBMEMORY);
}

std::string ThisKovaID() {
    std::string id;
    KOVA::CKOVAUniqueInformation().GetKovaID(id);
    return id;
}

// The folder a place stands for: the drive root or the desktop.
std::string PlaceRoot(CContext& context, int32_t pfl) {
    if (pfl == KOVA::PFL_USBMEMORY) return Path::DriveRoot(context.Drive());
    if (pfl == KOVA::PFL_DESKTOP) return Path::DesktopPath();
    return {};
}

// Asks for a new password twice on the terminal (or takes one line of
// standard input) with the checks of the set-up dialog: message 103 for an
// empty one, 105 when the confirmation differs.
int ReadNewPassword(CContext& context, int promptText, std::string& password) {
    const KOVA::Language lang = context.Lang();
    for (;;) {
        password.clear();
        int rc = context.ReadPassword(CliText(static_cast<CliTextId>(promptText), lang), password);
        if (rc != 0) return context.InputFailure(rc);
        CSecret confirmation;
        if (context.Options().passwordStdin) {
            confirmation.Get() = password;
        } else {
            rc = context.IO().terminal.ReadSecret(CliText(T_CONFIRM_PROMPT, lang), confirmation.Get());
            if (rc != 0) return context.InputFailure(rc);
        }
        if (password.empty()) {
            context.ShowId(MessageKind::Information, KOVA::IDS_PASSWORD_REQUIRED);
        } else if (confirmation.Get() != password) {
            context.ShowId(MessageKind::Information, KOVA::IDS_PASSWORD_MISMATCH);
        } else {
            return EXIT_DONE;
        }
        if (context.Options().passwordStdin) return EXIT_REFUSED;
    }
}

int SaveOrReport(CContext& context, const KOVA::CKOVASettingDataV2& data) {
    if (context.Core().SaveSettings(data)) return EXIT_DONE;
    context.ShowId(MessageKind::Error, KOVA::IDS_SETTINGS_SAVE_FAILED);
    const KOVA::SettingsFileResult& result = context.Core().GetLastSettingsResult();
    if (!result.message.empty()) context.Hint(result.message);
    return EXIT_FAILED;
}

// ---- open ---------------------------------------------------------------------

class COpenCommand : public ICommand {
public:
    CLI::App* Define(CLI::App& app) override {
        CLI::App* sub = app.add_subcommand(
            "open", "unlock the KOVA folder (after the password, or at once on a registered PC); the first "
                    "run sets the password, hint and place");
        sub->add_option("--hint", m_hint, "first run: the password hint (default: asked, or empty)");
        sub->add_option("--place", m_place, "first run: where the KOVA folder is shown (default: asked, or usb)")
            ->check(CLI::IsMember({"usb", "desktop"}));
        m_sub = sub;
        return sub;
    }

    int Execute(CContext& context) override {
        if (int rc = context.Prepare(true); rc != EXIT_DONE) return rc;
        if (!context.DrivePresent()) {
            return context.ReportSystemError(CliText(T_NO_DRIVE, context.Lang()), ENOENT, context.Drive());
        }
        KOVA::ICore& core = context.Core();

        bool firstRun = true;
        if (core.DataFolderExists()) {
            if (core.LoadSettings()) {
                firstRun = false;
                if (!KOVA::IsPasswordLessPC(core.GetSettingData(), ThisKovaID())) {
                    context.Show(MessageKind::Information,
                                 context.Format(KOVA::IDS_UNPACK_PLACE,
                                                {PlaceText(context, core.GetSettingData().m_pfl)}));
                    if (int rc = context.Authenticate(0); rc != EXIT_DONE) return rc;
                }
            } else {
                const KOVA::SettingsFileResult& result = core.GetLastSettingsResult();
                if (KOVA::IsPassingSettingsFailure(result)) {
                    return context.ReportSystemError(CliText(T_SETTINGS_UNREADABLE, context.Lang()), result.code,
                                                     result.path);
                }
                context.ShowSettingsInvalid();
            }
        }
        if (firstRun) {
            if (int rc = FirstRun(context); rc != EXIT_DONE) return rc;
        }
        // What an interrupted lock or unlock left goes back where the unlock finds it.
        if (int rc = RunRecovery(context); rc != EXIT_DONE) return rc;

        // The folder this drive showed before is its KOVA folder still, also
        // when it lost its marker; another drive's desktop folder is not.
        CDriveState state(context.Drive());
        const int32_t place = core.GetSettingData().m_pfl;
        if (const auto recorded = state.RecordedFolder(PlaceRoot(context, place));
            recorded && state.Record().place == place && FindLockedArchives(context.Drive()).empty()) {
            Path::MarkKovaFolder(*recorded);
        }
        const WorkflowOutcome outcome = RunUnlock(context, core.GetSettingData(), state.ForeignDesktopFolders());
        if (outcome.cancelled) {
            context.Show(MessageKind::Information, CliText(T_CANCELLED, context.Lang()));
            return EXIT_CANCELLED;
        }
        if (!outcome.succeeded) {
            context.Show(MessageKind::Error, CliText(T_UNLOCK_FAILED, context.Lang()));
            return EXIT_FAILED;
        }
        state.Remember(outcome.folder, place);
        // Linux file managers show "desktop.ini" unless ".hidden" lists it.
        if (!Path::ListDesktopIniAsHidden(outcome.folder)) {
            context.Show(MessageKind::Information, KOVA::FileAccessErrorText(Path::LastFailure().code,
                                                                             Path::LastFailure().path, context.Lang()));
        }
        context.IO().out << CliText(T_UNLOCKED_AT, context.Lang()) << ": " << MultiCharCode::EscapeControls(outcome.folder) << '\n';
        std::string hint = CliText(T_HINT_CLOSE, context.Lang());
        hint.replace(hint.find("DRIVE"), 5, context.Drive());
        context.Hint(hint);
        return EXIT_DONE;
    }

private:
    // The set-up of the first run: password, confirmation, hint and place;
    // when a locked archive is on the drive, the password must open it.
    int FirstRun(CContext& context) {
        const KOVA::Language lang = context.Lang();
        context.Show(MessageKind::Information, CliText(T_FIRST_RUN, lang));
        const std::vector<std::string> archives = FindLockedArchives(context.Drive());
        std::vector<std::string> mustOpen = archives;
        if (mustOpen.empty()) mustOpen = FindInterruptedArchives(context.Drive());
        std::string hash;
        for (;;) {
            CSecret password;
            if (int rc = ReadNewPassword(context, T_PASSWORD_PROMPT, password.Get()); rc != EXIT_DONE) return rc;
            hash = KOVA::MakeStoredPasswordHash(password.Get());
            if (mustOpen.empty()) break;
            // The locked data must stay reachable: the new settings may only
            // carry a hash that opens the archive. The hash of the UTF-8 bytes
            // is the other form an earlier edition may have stored.
            const std::string utf8Hash = KOVA::MakePasswordHash(password.Get());
            if (ArchiveOpensWith(mustOpen.front(), hash)) break;
            if (utf8Hash != hash && ArchiveOpensWith(mustOpen.front(), utf8Hash)) {
                hash = utf8Hash;
                break;
            }
            context.ShowId(MessageKind::Information, KOVA::IDS_PASSWORD_WRONG);
            context.Show(MessageKind::Information, CliText(T_MEND_REFUSED, lang));
            context.Hint(CliText(T_HINT_MEND, lang));
            if (context.Options().passwordStdin) return EXIT_REFUSED;
        }

        std::string hint = m_hint;
        if (m_sub->count("--hint") == 0 && !context.Options().passwordStdin) {
            if (int rc = context.ReadLine(CliText(T_HINT_PROMPT, lang), hint); rc != 0) return context.InputFailure(rc);
        }
        std::string place = m_place;
        while (place.empty() && !context.Options().passwordStdin) {
            std::string answer;
            if (int rc = context.ReadLine(CliText(T_PLACE_PROMPT, lang), answer); rc != 0) {
                return context.InputFailure(rc);
            }
            if (answer.empty() || answer == "usb") {
                place = "usb";
            } else if (answer == "desktop") {
                place = "desktop";
            } else {
                context.Show(MessageKind::Information, CliText(T_BAD_PLACE, lang));
            }
        }

        KOVA::CKOVASettingDataV2 data = context.Core().GetSettingData();
        data.m_strPasswordHash = hash;
        data.m_strPasswordComment = hint;
        data.m_pfl = PlaceFromName(place);
        std::string dataFolder;
        if (!archives.empty() && !Path::FindDataFolder(context.Drive(), dataFolder)) {
            // The data folder holding the archive lost its settings file; a
            // new data folder would leave the archive behind, unseen. Write
            // the settings back into that one.
            const std::string path = Path::SettingsFilePath(DataFolderOfArchive(archives.front()));
            if (!KOVA::CKOVASettingFileV2(path, context.Key()).Write(data).ok()) {
                context.ShowId(MessageKind::Error, KOVA::IDS_SETTINGS_SAVE_FAILED);
                return EXIT_FAILED;
            }
        }
        return SaveOrReport(context, data);
    }

    CLI::App* m_sub = nullptr;
    std::string m_hint;
    std::string m_place;
};

// ---- close --------------------------------------------------------------------

class CCloseCommand : public ICommand {
public:
    CLI::App* Define(CLI::App& app) override {
        return app.add_subcommand("close", "hide and exit: encrypt the KOVA folder into the archive on the USB "
                                           "memory and hide it");
    }

    int Execute(CContext& context) override {
        if (int rc = context.Prepare(true); rc != EXIT_DONE) return rc;
        if (!context.DrivePresent()) {
            if (context.Ask(context.Text(KOVA::IDS_DEVICE_ABSENT_QUIT))) {
                context.Show(MessageKind::Information, CliText(T_NOT_LOCKED, context.Lang()));
                return EXIT_FAILED;
            }
            return EXIT_REFUSED;
        }
        if (int rc = context.LoadSettingsOrFail(); rc != EXIT_DONE) return rc;
        // What an interrupted lock or unlock left goes back first.
        if (int rc = RunRecovery(context); rc != EXIT_DONE) return rc;

        // The folder this drive's open showed, by device and inode; without
        // it the markers decide, but only when they name one folder.
        CDriveState state(context.Drive());
        const KOVA::CKOVASettingDataV2& settings = context.Core().GetSettingData();
        const std::string root = PlaceRoot(context, settings.m_pfl);
        std::string chosen;
        if (const auto recorded = state.RecordedFolder(root); recorded && state.Record().place == settings.m_pfl) {
            chosen = *recorded;
            Path::SetRunID(state.Record().runId);
        } else if (const std::vector<std::string> marked = MarkedKovaFolders(root); marked.size() > 1) {
            std::string text = CliText(T_AMBIGUOUS_FOLDERS, context.Lang());
            for (const std::string& folder : marked) text += "\n" + MultiCharCode::EscapeControls(folder);
            context.Show(MessageKind::Error, text);
            context.Hint(CliText(T_HINT_AMBIGUOUS_FOLDERS, context.Lang()));
            return EXIT_REFUSED;
        }

        const WorkflowOutcome outcome = RunLock(context, settings, chosen);
        if (outcome.cancelled) {
            context.Show(MessageKind::Information, CliText(T_CANCELLED, context.Lang()));
            return EXIT_CANCELLED;
        }
        if (!outcome.succeeded) {
            context.Show(MessageKind::Error, CliText(T_LOCK_FAILED_KEPT, context.Lang()));
            return EXIT_FAILED;
        }
        if (!outcome.leftOvers.empty()) {
            // The record stays: status finds a desktop folder's remains by it.
            context.Show(MessageKind::Error, CliText(T_NOT_FULLY_LOCKED, context.Lang()));
            context.Hint(CliText(T_HINT_NOT_FULLY_LOCKED, context.Lang()));
            return EXIT_NOT_FULLY_LOCKED;
        }
        state.Forget();
        context.IO().out << CliText(T_LOCKED, context.Lang()) << '\n';
        return EXIT_DONE;
    }
};

// ---- status -------------------------------------------------------------------

class CStatusCommand : public ICommand {
public:
    CLI::App* Define(CLI::App& app) override {
        return app.add_subcommand("status", "show the drive, the settings, the place and state of the KOVA "
                                            "folder and the registered PCs");
    }

    int Execute(CContext& context) override {
        if (int rc = context.Prepare(false); rc != EXIT_DONE) return rc;
        std::ostream& out = context.IO().out;
        const bool present = context.DrivePresent();
        out << "drive: " << MultiCharCode::EscapeControls(context.Drive()) << (present ? "" : " (not attached)") << '\n';
        std::string dataFolder;
        const bool hasData = present && Path::FindDataFolder(context.Drive(), dataFolder);
        out << "data folder: " << (hasData ? MultiCharCode::EscapeControls(dataFolder) : std::string("none")) << '\n';

        KOVA::CKOVASettingDataV2 data;
        bool readable = false;
        if (hasData) {
            // Read without the core: status never deletes an unusable file.
            const KOVA::SettingsFileResult result =
                KOVA::CKOVASettingFileV2(Path::SettingsFilePath(dataFolder), context.Key()).Read(data);
            readable = result.ok() && !data.m_strPasswordHash.empty();
            out << "settings: " << (readable ? std::string("readable") : "not readable (" + MultiCharCode::EscapeControls(result.message) + ")")
                << '\n';
        } else {
            out << "settings: none\n";
        }
        // What an interrupted lock or unlock left goes back before the state is
        // read; not while another kova-cli works on the drive (its work is no
        // left-over).
        if (readable && context.TryLockDrive()) RunRecovery(context, data);
        const std::vector<std::string> archives = present ? FindLockedArchives(context.Drive())
                                                          : std::vector<std::string>{};
        std::vector<std::string> plain = present ? FindPlainLeftOvers(context.Drive()) : std::vector<std::string>{};
        std::string folder;
        if (readable) {
            out << "place: " << (data.m_pfl == KOVA::PFL_DESKTOP ? "desktop" : "usb") << " ("
                << PlaceText(context, data.m_pfl) << ")\n";
            const std::string root = PlaceRoot(context, data.m_pfl);
            if (!root.empty()) Path::FindKovaFolder(root, false, folder);
            // A desktop folder that a lock could not empty stays where it was.
            const auto recorded = CDriveState(context.Drive()).RecordedFolder(root);
            if (!archives.empty() && data.m_pfl == KOVA::PFL_DESKTOP && recorded) {
                const auto own = [&](const std::string& name) {
                    return name == Path::kDesktopIniName ||
                           (name == Path::kHiddenListName && Path::IsOwnHiddenList(*recorded));
                };
                for (const std::string& relative : KOVA::ListPlainLeftOvers(*recorded, own)) {
                    plain.push_back(Path::Combine(*recorded, relative));
                }
            }
        }
        std::string state = "not set up";
        if (!archives.empty() && !plain.empty()) {
            state = "not fully locked (plain files remain)";
        } else if (!folder.empty()) {
            state = "unlocked";
        } else if (!archives.empty()) {
            state = "locked";
        } else if (readable) {
            state = "no KOVA folder";
        }
        out << "state: " << state << '\n';
        if (!folder.empty()) out << "KOVA folder: " << MultiCharCode::EscapeControls(folder) << '\n';
        for (const std::string& archive : archives) out << "archive: " << MultiCharCode::EscapeControls(archive) << '\n';
        if (!archives.empty()) {
            for (const std::string& path : plain) out << "plain: " << MultiCharCode::EscapeControls(path) << '\n';
        }
        if (readable) {
            const std::string id = ThisKovaID();
            out << "password-less PCs: " << data.m_PasswordLess.size() << '\n';
            for (size_t i = 0; i < data.m_PasswordLess.size(); ++i) {
                const auto& entry = data.m_PasswordLess[i];
                out << "  " << (i + 1) << ". " << MultiCharCode::EscapeControls(entry.m_strOsName) << " | " << MultiCharCode::EscapeControls(entry.m_strComputerName);
                KOVA::CKOVASettingDataV2 one;
                one.m_PasswordLess.push_back(entry);
                if (KOVA::IsPasswordLessPC(one, id)) out << " (" << CliText(T_THIS_PC, context.Lang()) << ")";
                out << '\n';
            }
            out << "this PC registered: " << (KOVA::IsPasswordLessPC(data, id) ? "yes" : "no") << '\n';
        }
        return EXIT_DONE;
    }
};

// ---- settings -----------------------------------------------------------------

class CSettingsCommand : public ICommand {
public:
    CLI::App* Define(CLI::App& app) override {
        CLI::App* sub = app.add_subcommand(
            "settings", "after the password, show the settings or change them (a changed place moves the "
                        "unlocked KOVA folder)");
        sub->add_option("--start-window", m_startWindow, "open the main window at start")
            ->check(CLI::IsMember({"on", "off"}));
        sub->add_option("--fill-delete", m_fillDelete, "overwrite plain files before deleting them")
            ->check(CLI::IsMember({"on", "off"}));
        sub->add_option("--place", m_place, "where the KOVA folder is shown")->check(CLI::IsMember({"usb", "desktop"}));
        sub->add_flag("--new-password", m_newPassword,
                      "set a new password (asked twice; with --password-stdin the second line)");
        sub->add_option("--hint", m_hint, "the password hint");
        m_sub = sub;
        return sub;
    }

    int Execute(CContext& context) override {
        if (int rc = context.Prepare(true); rc != EXIT_DONE) return rc;
        if (int rc = context.LoadSettingsOrFail(); rc != EXIT_DONE) return rc;
        if (int rc = context.Authenticate(KOVA::IDS_SETTINGS_PASSWORD_PROMPT); rc != EXIT_DONE) return rc;
        KOVA::ICore& core = context.Core();
        const KOVA::CKOVASettingDataV2 old = core.GetSettingData();
        KOVA::CKOVASettingDataV2 data = old;
        const bool any = !m_startWindow.empty() || !m_fillDelete.empty() || !m_place.empty() || m_newPassword ||
                         m_sub->count("--hint") > 0;
        if (!any) {
            Print(context, old);
            return EXIT_DONE;
        }
        bool on = false;
        if (!m_startWindow.empty() && ParseOnOff(m_startWindow, on)) data.m_bStartupOpenWindow = on ? 1 : 0;
        if (!m_fillDelete.empty() && ParseOnOff(m_fillDelete, on)) data.m_bUseFillDelete = on ? 1 : 0;
        if (!m_place.empty()) data.m_pfl = PlaceFromName(m_place);
        if (m_sub->count("--hint") > 0) data.m_strPasswordComment = m_hint;
        const bool locked = !FindLockedArchives(context.Drive()).empty();
        if (m_newPassword && locked) {
            context.Show(MessageKind::Error, CliText(T_PASSWORD_WHILE_LOCKED, context.Lang()));
            return EXIT_REFUSED;
        }
        if (m_newPassword) {
            CSecret password;
            if (int rc = ReadNewPassword(context, T_NEW_PASSWORD_PROMPT, password.Get()); rc != EXIT_DONE) return rc;
            data.m_strPasswordHash = KOVA::MakeStoredPasswordHash(password.Get());
        }
        if (data == old) {
            context.Show(MessageKind::Information, CliText(T_NOTHING_CHANGED, context.Lang()));
            return EXIT_DONE;
        }
        if (data.m_pfl != old.m_pfl && !locked) {
            const WorkflowOutcome outcome = RunRelocation(context, data, old);
            if (outcome.cancelled) {
                context.Show(MessageKind::Information, CliText(T_CANCELLED, context.Lang()));
                return EXIT_CANCELLED;
            }
            if (!outcome.succeeded) return EXIT_FAILED;
            std::string folder;
            Path::FindKovaFolder(PlaceRoot(context, data.m_pfl), false, folder);
            if (!folder.empty()) {
                CDriveState(context.Drive()).Remember(folder, data.m_pfl);
                Path::ListDesktopIniAsHidden(folder);
            }
            context.Show(MessageKind::Information, CliText(T_SAVED, context.Lang()));
            if (!folder.empty()) {
                context.IO().out << CliText(T_HINT_RELOCATED, context.Lang()) << ": " << MultiCharCode::EscapeControls(folder) << '\n';
            }
            return EXIT_DONE;
        }
        // A locked folder has nothing to move: the next open shows it at the new place.
        if (int rc = SaveOrReport(context, data); rc != EXIT_DONE) return rc;
        context.Show(MessageKind::Information, CliText(T_SAVED, context.Lang()));
        return EXIT_DONE;
    }

private:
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
    bool m_newPassword = false;
};

// ---- passwordless -------------------------------------------------------------

class CPasswordlessCommand : public ICommand {
public:
    CLI::App* Define(CLI::App& app) override {
        CLI::App* sub = app.add_subcommand("passwordless", "the PCs that open without a password (at most 3)");
        sub->require_subcommand(1);
        m_list = sub->add_subcommand("list", "list the registered PCs with their numbers");
        m_add = sub->add_subcommand("add", "register this PC");
        m_add->add_option("--name", m_name, "the name shown for this PC (default: the host name)");
        m_rename = sub->add_subcommand("rename", "give a registered PC another name");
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

        if (m_list->parsed()) {
            List(context, data);
            return EXIT_DONE;
        }
        if (m_add->parsed()) {
            KOVA::CKOVASettingPasswordLessData entry(ThisKovaID(), KOVA::CKOVAUniqueInformation::GetOsDisplayName(),
                                                     m_add->count("--name") > 0 ? m_name : pf::HostName());
            if (const int refusal = KOVA::AddPasswordLess(data, entry); refusal != 0) {
                context.ShowId(MessageKind::Information, refusal);
                return EXIT_REFUSED;
            }
            if (int rc = SaveOrReport(context, data); rc != EXIT_DONE) return rc;
            context.Show(MessageKind::Information, CliText(T_PASSWORDLESS_ADDED, lang));
            return EXIT_DONE;
        }
        if (m_number < 1 || static_cast<size_t>(m_number) > data.m_PasswordLess.size()) {
            context.Show(MessageKind::Error, std::string(CliText(T_NO_ENTRY, lang)) + ": " + std::to_string(m_number));
            context.Hint("kova-cli passwordless list");
            return EXIT_USAGE;
        }
        const size_t index = static_cast<size_t>(m_number - 1);
        if (m_rename->parsed()) {
            data.m_PasswordLess[index].m_strComputerName = m_newName;
        } else {
            if (!context.Ask(context.Text(KOVA::IDS_PASSWORDLESS_REMOVE))) return EXIT_REFUSED;
            data.m_PasswordLess.erase(data.m_PasswordLess.begin() + static_cast<std::ptrdiff_t>(index));
        }
        if (data == context.Core().GetSettingData()) {
            context.Show(MessageKind::Information, CliText(T_NOTHING_CHANGED, lang));
            return EXIT_DONE;
        }
        if (int rc = SaveOrReport(context, data); rc != EXIT_DONE) return rc;
        context.Show(MessageKind::Information, CliText(T_SAVED, lang));
        return EXIT_DONE;
    }

private:
    static void List(CContext& context, const KOVA::CKOVASettingDataV2& data) {
        std::ostream& out = context.IO().out;
        if (data.m_PasswordLess.empty()) {
            context.Show(MessageKind::Information, CliText(T_PASSWORDLESS_NONE, context.Lang()));
            return;
        }
        const std::string id = ThisKovaID();
        out << "#  " << context.Text(KOVA::IDS_COLUMN_OS) << " | " << context.Text(KOVA::IDS_COLUMN_PC_NAME) << '\n';
        for (size_t i = 0; i < data.m_PasswordLess.size(); ++i) {
            const auto& entry = data.m_PasswordLess[i];
            out << (i + 1) << "  " << MultiCharCode::EscapeControls(entry.m_strOsName) << " | " << MultiCharCode::EscapeControls(entry.m_strComputerName);
            KOVA::CKOVASettingDataV2 one;
            one.m_PasswordLess.push_back(entry);
            if (KOVA::IsPasswordLessPC(one, id)) out << "  (" << CliText(T_THIS_PC, context.Lang()) << ")";
            out << '\n';
        }
    }

    CLI::App* m_list = nullptr;
    CLI::App* m_add = nullptr;
    CLI::App* m_rename = nullptr;
    CLI::App* m_remove = nullptr;
    std::string m_name;
    std::string m_newName;
    int m_number = 0;
};

}  // namespace

std::vector<std::unique_ptr<ICommand>> MakeCommands() {
    std::vector<std::unique_ptr<ICommand>> commands;
    commands.push_back(std::make_unique<COpenCommand>());
    commands.push_back(std::make_unique<CCloseCommand>());
    commands.push_back(std::make_unique<CStatusCommand>());
    commands.push_back(std::make_unique<CSettingsCommand>());
    commands.push_back(std::make_unique<CPasswordlessCommand>());
    return commands;
}

}  // namespace kova::kovacli
