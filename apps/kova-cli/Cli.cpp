#include "apps/kova-cli/Cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "apps/kova-cli/Texts.h"
#include "core/Path.h"
#include "core/SettingData.h"
#include "platform/FileSystem.h"
#include "platform/Terminal.h"
#include "platform/Volumes.h"

namespace kova::kovacli {

namespace pf = kova::platform;

namespace {

void WriteIndented(std::ostream& out, const std::string& head, const std::string& text) {
    out << head;
    for (char c : text) {
        out << c;
        if (c == '\n') out << "    ";
    }
    out << '\n';
}

std::string AbsoluteFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

bool ParseOnOff(const std::string& text, bool& value) {
    if (text == "on") {
        value = true;
        return true;
    }
    if (text == "off") {
        value = false;
        return true;
    }
    return false;
}

CContext::CContext(CliStreams& io, GlobalOptions options) : m_io(io), m_options(std::move(options)) {
    if (m_options.lang == "ja") {
        m_language = KOVA::Language::Japanese;
    } else if (m_options.lang == "en") {
        m_language = KOVA::Language::English;
    } else {
        m_language = KOVA::LanguageFromLocale(m_io.terminal.MessageLocale());
    }
    KOVA::SetMessageLanguage(m_language);
}

CContext::~CContext() { Path::SetDesktopPathOverride(std::nullopt); }

std::string CContext::Text(int id) const {
    const char* text = KOVA::MessageText(id, m_language);
    return text != nullptr ? std::string(text) : "#" + std::to_string(id);
}

std::string CContext::Format(int id, std::initializer_list<KOVA::MessageArg> args) const {
    return KOVA::FormatMessageText(id, m_language, args);
}

void CContext::Show(MessageKind kind, const std::string& text) {
    switch (kind) {
        case MessageKind::Information:
            WriteIndented(m_io.err, std::string(kProgramName) + ": ", text);
            break;
        case MessageKind::Error:
            WriteIndented(m_io.err, std::string(kProgramName) + ": error: ", text);
            break;
        case MessageKind::Question:
            WriteIndented(m_io.err, std::string(kProgramName) + ": question: ", text);
            break;
    }
    m_io.err.flush();
}

void CContext::Hint(const std::string& text) { WriteIndented(m_io.err, std::string(kProgramName) + ": hint: ", text); }

bool CContext::Ask(const std::string& text) {
    Show(MessageKind::Question, text);
    if (m_options.yes) {
        m_io.err << CliText(T_ANSWERED_YES, m_language) << '\n';
        return true;
    }
    for (;;) {
        std::string answer;
        const int rc = m_io.terminal.ReadLine(CliText(T_YES_NO_PROMPT, m_language), answer);
        if (rc != 0) {
            if (rc == ENXIO) Hint(CliText(T_HINT_YES, m_language));
            return false;
        }
        std::transform(answer.begin(), answer.end(), answer.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (answer == "y" || answer == "yes") return true;
        if (answer == "n" || answer == "no" || answer.empty()) return false;
    }
}

int CContext::Prepare(bool exclusive) {
    std::string drive = m_options.drive;
    if (drive.empty()) {
        if (auto mount = pf::RemovableProgramMount()) drive = *mount;
    }
    if (drive.empty()) {
        Show(MessageKind::Error, CliText(T_NO_DRIVE, m_language));
        Hint(CliText(T_HINT_DRIVE, m_language));
        return EXIT_USAGE;
    }
    m_drive = AbsoluteFolder(drive);

    if (!m_options.settingsKey.empty()) {
        auto parsed = KOVA::SettingsKey::FromHex(m_options.settingsKey);
        if (!parsed) {
            Show(MessageKind::Error, CliText(T_BAD_SETTINGS_KEY, m_language));
            return EXIT_USAGE;
        }
        m_key = *parsed;
    }
    if (!m_options.desktop.empty()) Path::SetDesktopPathOverride(AbsoluteFolder(m_options.desktop));

    if (exclusive) {
        std::string lockPath;
        if (const int rc = DriveLockPath(lockPath); rc != 0) {
            return ReportSystemError(CliText(T_NO_RUNTIME_DIR, m_language), rc, lockPath);
        }
        const int rc = m_lock.Acquire(lockPath);
        if (rc == EWOULDBLOCK) {
            Show(MessageKind::Error, std::string(CliText(T_ALREADY_RUNNING, m_language)) + " (" + m_drive + ")");
            Hint(CliText(T_HINT_ALREADY_RUNNING, m_language));
            return EXIT_REFUSED;
        }
        if (rc != 0) return ReportSystemError(CliText(T_LOCK_FAILED, m_language), rc, lockPath);
    }
    m_core = KOVA::CreateCore(m_drive, m_key);
    if (!m_core) {
        ShowId(MessageKind::Error, KOVA::IDS_INIT_FAILED);
        return EXIT_FAILED;
    }
    m_core->ResetSettings();
    return EXIT_DONE;
}

int CContext::DriveLockPath(std::string& lockPath) const {
    std::string runtime;
    std::string identity;
    if (!m_options.runtimeDir.empty()) {
        runtime = m_options.runtimeDir;
    } else if (const int rc = pf::RuntimeDirectory(runtime); rc != 0) {
        lockPath = runtime;
        return rc;
    }
    // A drive that is not there has no identity; the lock then goes by its path.
    if (pf::FolderIdentity(m_drive, identity) != 0) {
        identity = KOVA::MakePasswordHash(m_drive);
    }
    lockPath = Path::Combine(runtime, "kova-cli-" + identity + ".lock");
    return 0;
}

bool CContext::TryLockDrive() {
    if (m_lock.Held()) return true;
    std::string lockPath;
    return !m_drive.empty() && DriveLockPath(lockPath) == 0 && m_lock.Acquire(lockPath) == 0;
}

bool CContext::DrivePresent() const {
    pf::FileStatus status;
    return !m_drive.empty() && pf::StatFollow(m_drive, status) == 0 && status.type == pf::FileType::Directory;
}

int CContext::ReadPassword(const std::string& prompt, std::string& out) {
    out.clear();
    if (m_options.passwordStdin) {
        if (!std::getline(m_io.in, out)) {
            pf::ClearSecret(out);
            return ENODATA;
        }
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return 0;
    }
    return m_io.terminal.ReadSecret(prompt, out);
}

int CContext::ReadLine(const std::string& prompt, std::string& out) {
    out.clear();
    return m_io.terminal.ReadLine(prompt, out);
}

int CContext::InputFailure(int code) {
    if (code == ECANCELED) {
        Show(MessageKind::Information, CliText(T_CANCELLED, m_language));
        return EXIT_CANCELLED;
    }
    if (code == ENXIO) {
        Show(MessageKind::Error, CliText(T_NO_TERMINAL, m_language));
        Hint(CliText(T_HINT_PASSWORD_STDIN, m_language));
        return EXIT_USAGE;
    }
    if (code == ENODATA) {
        Show(MessageKind::Error, CliText(T_STDIN_ENDED, m_language));
        return EXIT_USAGE;
    }
    return ReportSystemError(CliText(T_TERMINAL_FAILED, m_language), code, "/dev/tty");
}

int CContext::Authenticate(int promptId) {
    const KOVA::CKOVASettingDataV2& data = m_core->GetSettingData();
    if (promptId != 0) Show(MessageKind::Information, Text(promptId));
    for (;;) {
        std::string password;
        const int rc = ReadPassword(CliText(T_PASSWORD_PROMPT, m_language), password);
        if (rc != 0) return InputFailure(rc);
        const bool right = KOVA::CheckPassword(data, password);
        pf::ClearSecret(password);
        if (right) return EXIT_DONE;
        ShowId(MessageKind::Information, KOVA::IDS_PASSWORD_WRONG);
        if (m_options.passwordStdin) return EXIT_REFUSED;
        if (!data.m_strPasswordComment.empty()) {
            Show(MessageKind::Information, Text(KOVA::IDS_HINT) + ": " + data.m_strPasswordComment);
        }
    }
}

int CContext::LoadSettingsOrFail() {
    if (m_core->LoadSettings()) return EXIT_DONE;
    const KOVA::SettingsFileResult& result = m_core->GetLastSettingsResult();
    if (!m_core->DataFolderExists() && result.error == KOVA::SettingsFileError::File && result.code == ENOENT) {
        Show(MessageKind::Error, std::string(CliText(T_NOT_SET_UP, m_language)) + " (" + m_drive + ")");
        Hint(CliText(T_HINT_OPEN_FIRST, m_language));
        return EXIT_FAILED;
    }
    if (KOVA::IsPassingSettingsFailure(result)) {
        return ReportSystemError(CliText(T_SETTINGS_UNREADABLE, m_language), result.code, result.path);
    }
    ShowId(MessageKind::Error, KOVA::IDS_SETTINGS_INVALID);
    Hint(CliText(T_HINT_OPEN_FIRST, m_language));
    return EXIT_FAILED;
}

int CContext::ReportSystemError(const std::string& what, int code, const std::string& path) {
    std::string text = what;
    if (!path.empty()) text += ": " + path;
    if (code != 0) text += ": " + pf::ErrorText(code);
    Show(MessageKind::Error, text);
    return EXIT_FAILED;
}

std::string HelpText() {
    return "Keeps the KOVA folder of a USB memory: open unlocks it, close encrypts it into one\n"
           "archive on the USB memory and hides it.\n\n"
           "Exit status:\n"
           "  0    done (open: the folder is unlocked; close: the folder is locked)\n"
           "  1    failed (the message says why)\n"
           "  2    usage error (bad option, no drive, no terminal for a question)\n"
           "  3    wrong password, or refused (another kova-cli runs on the drive, an answer no,\n"
           "       a limit of the settings, more than one marked KOVA folder to choose from)\n"
           "  4    close: not fully locked; the archive is kept, but the files it names are still\n"
           "       plain (status shows them until they are gone)\n"
           "  130  cancelled (Ctrl-C); the folder is back as it was\n";
}

int Run(const std::vector<std::string>& args, CliStreams& streams) {
    GlobalOptions options;
    CLI::App app{"kova-cli: the KOVA folder of a USB memory, from a terminal", kProgramName};
    app.footer(HelpText());
    app.require_subcommand(1);
    app.fallthrough();
    app.add_option("--drive", options.drive,
                   "the USB memory's mount point (required unless this program lies on a removable volume)")
        ->type_name("DIR");
    app.add_option("--desktop", options.desktop, "the desktop folder (default: the XDG desktop folder)")
        ->type_name("DIR");
    app.add_option("--lang", options.lang, "language of the messages (default: the locale)")
        ->check(CLI::IsMember({"ja", "en"}));
    app.add_flag("--password-stdin", options.passwordStdin,
                 "read the password (and nothing else on a first run) from one line of standard input");
    app.add_flag("--no-verify", options.noVerify, "close without reading the new archive back before deleting");
    app.add_flag("--yes", options.yes, "answer yes to every question");
    app.add_option("--settings-key", options.settingsKey,
                   "the settings file's key as 32 hexadecimal digits (default: the built-in key)")
        ->type_name("HEX");

    // Not shown in the help: where the instance locks live (tests).
    app.add_option("--runtime-dir", options.runtimeDir)->group("");
    std::vector<std::unique_ptr<ICommand>> commands = MakeCommands();
    std::vector<std::pair<CLI::App*, ICommand*>> subs;
    for (auto& command : commands) subs.emplace_back(command->Define(app), command.get());

    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            app.exit(error, streams.out, streams.err);
            return EXIT_DONE;
        }
        streams.err << kProgramName << ": error: " << error.what() << '\n';
        streams.err << kProgramName << ": hint: " << "run \"kova-cli --help\" for the commands and options\n";
        return EXIT_USAGE;
    }

    CContext context(streams, options);
    for (auto& [sub, command] : subs) {
        if (sub->parsed()) {
            try {
                return command->Execute(context);
            } catch (const std::exception& error) {
                context.Show(MessageKind::Error, error.what());
                return EXIT_FAILED;
            }
        }
    }
    return EXIT_USAGE;
}

}  // namespace kova::kovacli
