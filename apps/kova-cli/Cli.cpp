/*
 * Parses the command line with CLI11 into global options and exactly one command, then runs that
 * command against a CContext that holds the streams, the message language, the settings key and
 * the application session. Run picks the message language before parsing, so help and usage errors
 * already come out in it, and builds the context only after parsing succeeds. CContext::Prepare
 * must run before anything uses m_session: it takes the settings key, creates the session with the
 * view attached, and records the drive. Every message, question and hint goes to the error stream
 * behind the program-name prefix.
 */
#include "apps/kova-cli/Cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "apps/kova-cli/CliSessionView.h"
#include "apps/kova-cli/Texts.h"
#include "core/MultiCharCode.h"
#include "core/Path.h"
#include "core/SettingData.h"
#include "platform/FileSystem.h"
#include "platform/Terminal.h"
#include "platform/Volumes.h"

namespace kova::kovacli {

namespace pf = kova::platform;

namespace {

// Indents each continuation line by four spaces under the prefix and ends with a newline: head "x:
// " and text "a\nb" give "x: a\n    b\n".
void WriteIndented(std::ostream& out, const std::string& head, const std::string& text) {
    out << head;
    for (char c : text) {
        out << c;
        if (c == '\n') out << "    ";
    }
    out << '\n';
}

}  // namespace

// Only the exact words "on" and "off" are accepted; any other text returns false and leaves value
// as it was.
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

// An explicit --lang of ja or en wins; any other value, including none, falls back to the
// terminal's locale. The chosen language is also set as the process-wide message language before
// the view is built.
CContext::CContext(CliStreams& io, GlobalOptions options) : m_io(io), m_options(std::move(options)) {
    if (m_options.lang == "ja") {
        m_language = KOVA::Language::Japanese;
    } else if (m_options.lang == "en") {
        m_language = KOVA::Language::English;
    } else {
        m_language = KOVA::LanguageFromLocale(m_io.terminal.MessageLocale());
    }
    KOVA::SetMessageLanguage(m_language);
    m_view = std::make_unique<CCliSessionView>(*this);
}

// False when there is no view.
bool CContext::Resident() const { return m_view && m_view->m_bResident; }

CContext::~CContext() {
    // The session is destroyed while the desktop override is still in force; only then is the
    // override cleared.
    m_session.reset();
    Path::SetDesktopPathOverride(std::nullopt);
}

// An id with no text comes out as "#" and the number, e.g. 42 gives "#42".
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
    case MessageKind::Warning:
        WriteIndented(m_io.err, std::string(kProgramName) + ": warning: ", text);
        break;
    case MessageKind::Error:
        WriteIndented(m_io.err, std::string(kProgramName) + ": error: ", text);
        break;
    case MessageKind::Question:
        WriteIndented(m_io.err, std::string(kProgramName) + ": question: ", text);
        break;
    }
    // Flushed so a message appears before any prompt or blocking read that follows.
    m_io.err.flush();
}

void CContext::Hint(const std::string& text) { WriteIndented(m_io.err, std::string(kProgramName) + ": hint: ", text); }

bool CContext::Ask(const std::string& text) {
    Show(MessageKind::Question, text);
    // Set before any answer is read, so a "no" or a failed read leaves the refused status unless a
    // more specific one replaces it below.
    m_askStatus = EXIT_REFUSED;
    // --yes answers without touching the terminal and notes the answer on the error stream.
    if (m_options.yes) {
        m_io.err << CliText(T_ANSWERED_YES, m_language) << '\n';
        return true;
    }
    // Repeats until a recognized answer arrives; an unrecognized word asks again.
    for (;;) {
        std::string answer;
        const int rc = m_io.terminal.ReadLine(CliText(T_YES_NO_PROMPT, m_language), answer);
        if (rc != 0) {
            // ENXIO (no terminal) is a usage error here, with the hint to pass --yes rather than
            // the password hint InputFailure would give.
            if (rc == ENXIO) {
                Show(MessageKind::Error, CliText(T_NO_TERMINAL, m_language));
                Hint(CliText(T_HINT_YES, m_language));
                m_askStatus = EXIT_USAGE;
            } else {
                m_askStatus = InputFailure(rc);
            }
            return false;
        }
        // Lowercased byte by byte, so "Y" and "YES" count as yes.
        std::transform(answer.begin(), answer.end(), answer.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (answer == "y" || answer == "yes") return true;
        // Just pressing Enter means no.
        if (answer == "n" || answer == "no" || answer.empty()) return false;
    }
}

// Builds a shell command that closes this drive. An explicit desktop argument wins; otherwise a
// --desktop option is passed on as the resolved desktop path; with neither, no --desktop is added.
std::string CContext::CloseCommandLine(const std::string& desktop) const {
    std::string command = std::string(kProgramName) + " --drive " + ShellQuoted(m_drive);
    if (!desktop.empty()) {
        command += " --desktop " + ShellQuoted(desktop);
    } else if (!m_options.desktop.empty()) {
        command += " --desktop " + ShellQuoted(Path::DesktopPath());
    }
    command += " close";
    // Control characters are escaped so the printed command cannot drive the terminal.
    return MultiCharCode::EscapeControls(command);
}

int CContext::Prepare(bool exclusive) {
    // The settings key is read and parsed before the session exists, because the session options
    // carry it.
    if (const int rc = TakeSettingsKey(); rc != EXIT_DONE) return rc;
    KOVA::SessionOptions options;
    options.drive = m_options.drive;
    options.desktop = m_options.desktop;
    options.key = m_key;
    options.runtimeDir = m_options.runtimeDir;
    options.verifyArchive = !m_options.noVerify;
    if (!m_options.sysfsRoot.empty()) options.devices.sysfsRoot = m_options.sysfsRoot;
    if (!m_options.mountTable.empty()) options.devices.mountTable = m_options.mountTable;
    m_session = std::make_unique<KOVA::CAppSession>(*m_view, std::move(options));
    // The view is attached before Prepare so it sees the messages and status Prepare produces.
    m_view->Attach(m_session.get());
    const KOVA::StartResult result = m_session->Prepare(exclusive);
    if (result == KOVA::StartResult::HandedOver) Show(MessageKind::Information, CliText(T_HANDED_OVER, m_language));
    // Anything but Running, handed-over included, ends here with the status StatusOf derives.
    if (result != KOVA::StartResult::Running) return StatusOf(result);
    // The drive is taken from the session, which may have chosen it when --drive was not given.
    m_drive = m_session->Drive();
    // The attribute notice needs a drive that exists as a directory.
    if (DrivePresent()) NoticeAttributeKeeping(DriveIdentity());
    return EXIT_DONE;
}

int CContext::StatusOf(KOVA::StartResult result) const {
    // A status already set by the view takes priority over the start result.
    if (m_view->Status() != EXIT_DONE) return m_view->Status();
    switch (result) {
    case KOVA::StartResult::Running:
        return EXIT_DONE;
    case KOVA::StartResult::HandedOver:
    case KOVA::StartResult::Cancelled:
        return result == KOVA::StartResult::HandedOver ? EXIT_REFUSED : EXIT_CANCELLED;
    case KOVA::StartResult::Failed:
        break;
    }
    // A failed start is classed by the last message box the view showed: no drive is a usage
    // error, another instance running is a refusal, anything else a failure.
    switch (m_view->LastBoxId()) {
    case KOVA::IDS_NO_DRIVE:
        return EXIT_USAGE;
    case KOVA::IDS_ALREADY_RUNNING:
        return EXIT_REFUSED;
    default:
        return EXIT_FAILED;
    }
}

std::string CContext::DriveIdentity() const {
    std::string identity;
    // A drive that is not there has no identity; it then goes by its path.
    if (pf::FolderIdentity(m_drive, identity) != 0) identity = KOVA::MakePasswordHash(m_drive);
    return identity;
}

// code is 0 whenever a folder is returned. An explicit --runtime-dir is used as is; otherwise a
// platform lookup failure leaves its error in code and returns an empty string.
std::string CContext::RuntimeFolder(int& code) const {
    code = 0;
    if (!m_options.runtimeDir.empty()) return m_options.runtimeDir;
    std::string runtime;
    code = pf::RuntimeDirectory(runtime);
    return code == 0 ? runtime : std::string();
}

// Takes the key from exactly one source, in this order: key file, first stdin line,
// --settings-key. With none given it returns done and leaves m_key untouched.
int CContext::TakeSettingsKey() {
    std::string hex;
    // The key text goes as soon as it is parsed, on every path.
    struct Clear {
        std::string& text;
        ~Clear() { pf::ClearSecret(text); }
    } clear{hex};
    if (!m_options.settingsKeyFile.empty()) {
        if (const int rc = ReadSettingsKeyFile(m_options.settingsKeyFile, hex); rc != EXIT_DONE) return rc;
    } else if (m_options.settingsKeyStdin) {
        // The first line; a password of --password-stdin follows on the next.
        if (!std::getline(m_io.in, hex)) {
            Show(MessageKind::Error, CliText(T_STDIN_ENDED_KEY, m_language));
            return EXIT_USAGE;
        }
    } else if (!m_options.settingsKey.empty()) {
        // A key on the command line can be seen by other processes, so it is warned about and the
        // option's copy is wiped once moved into hex.
        Show(MessageKind::Warning, CliText(T_SETTINGS_KEY_VISIBLE, m_language));
        hex = m_options.settingsKey;
        pf::ClearSecret(m_options.settingsKey);
    } else {
        return EXIT_DONE;
    }
    // Spaces, tabs, CR and LF are trimmed from both ends before parsing, so " ab12\n" is parsed as
    // "ab12".
    std::string_view text = hex;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    auto parsed = KOVA::SettingsKey::FromHex(text);
    if (!parsed) {
        Show(MessageKind::Error, CliText(T_BAD_SETTINGS_KEY, m_language));
        return EXIT_USAGE;
    }
    // Parse failure is a usage error; the Clear guard wipes hex on that return and on this one.
    m_key = *parsed;
    return EXIT_DONE;
}

// Returns done, a usage error when the file is not a plain regular file or is readable or writable
// by others, or the failure status of ReportSystemError for any other open, check or read error.
int CContext::ReadSettingsKeyFile(const std::string& path, std::string& hex) {
    const std::string shown = MultiCharCode::EscapeControls(path);
    pf::NativeHandle handle = pf::kInvalidHandle;
    // A link, FIFO or device in its place is refused, never followed or waited on.
    const int rc = pf::Open(path, pf::kOpenRead | pf::kOpenRegularOnly, 0, handle);
    if (rc == pf::kErrorNotRegularFile || rc == ELOOP || rc == EISDIR) {
        Show(MessageKind::Error, std::string(CliText(T_SETTINGS_KEY_FILE_UNSAFE, m_language)) + ": " + shown);
        return EXIT_USAGE;
    }
    // Other open failures, such as a missing file, are system errors rather than usage errors.
    if (rc != 0) return ReportSystemError(CliText(T_SETTINGS_KEY_FILE_UNREADABLE, m_language), rc, path);
    // Only the user may have written it, and no one else may read it.
    bool safe = false;
    int code = pf::CheckOwnerOnly(handle, safe);
    if (code == 0 && safe) {
        // One read of at most 128 bytes; anything past that is not read.
        hex.assign(128, '\0');
        size_t got = 0;
        code = pf::Read(handle, hex.data(), hex.size(), got);
        hex.resize(got);
    }
    (void)pf::Close(handle);
    // The handle is closed before the outcome is examined, so every path below releases it; a read
    // or check error takes priority over the ownership verdict.
    if (code != 0) return ReportSystemError(CliText(T_SETTINGS_KEY_FILE_UNREADABLE, m_language), code, path);
    if (!safe) {
        Show(MessageKind::Error, std::string(CliText(T_SETTINGS_KEY_FILE_UNSAFE, m_language)) + ": " + shown);
        return EXIT_USAGE;
    }
    return EXIT_DONE;
}

// Warns when the drive is a Windows volume whose DOS attributes are not kept natively; when the
// store cannot be queried, nothing is said.
void CContext::NoticeAttributeKeeping(const std::string& identity) {
    pf::DosAttributeStore store;
    if (pf::DosAttributeStoreOf(m_drive, store) != 0) return;
    if (!store.windowsVolume || store.keeping == pf::DosAttributeKeeping::Native) return;
    // Told once per drive while the runtime folder lasts (the login session);
    // without one, every time.
    int code = 0;
    const std::string runtime = RuntimeFolder(code);
    if (!runtime.empty()) {
        pf::NativeHandle handle = pf::kInvalidHandle;
        // The marker name carries the drive identity, which is a hash of the path when the drive
        // is missing.
        const std::string told = Path::Combine(runtime, "kova-cli-" + identity + ".attributes-told");
        const int rc =
            pf::Open(told, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive | pf::kOpenNoFollow, 0600, handle);
        if (rc == EEXIST) return;
        // A created marker is only closed; any other open error still lets the warning through.
        if (rc == 0) (void)pf::Close(handle);
    }
    Show(MessageKind::Warning,
         std::string(CliText(T_ATTRIBUTES_NOT_KEPT, m_language)) + " (" + MultiCharCode::EscapeControls(m_drive) + ")");
}

// Links are followed, so a link to a directory counts as present; an empty drive path never does.
bool CContext::DrivePresent() const {
    pf::FileStatus status;
    return !m_drive.empty() && pf::StatFollow(m_drive, status) == 0 && status.type == pf::FileType::Directory;
}

// With --password-stdin the next line of standard input is the password, read after any settings
// key line; end of input wipes the buffer and returns ENODATA.
int CContext::ReadPassword(const std::string& prompt, std::string& out) {
    out.clear();
    if (m_options.passwordStdin) {
        if (!std::getline(m_io.in, out)) {
            pf::ClearSecret(out);
            return ENODATA;
        }
        // A trailing CR from CRLF input is dropped.
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return 0;
    }
    // Otherwise the terminal reads it without echo; its error codes go to InputFailure.
    return m_io.terminal.ReadSecret(prompt, out);
}

int CContext::ReadLine(const std::string& prompt, std::string& out) {
    out.clear();
    return m_io.terminal.ReadLine(prompt, out);
}

// Maps input error codes to a message and status: Ctrl-C is cancellation, no terminal and ended or
// overlong input are usage errors, and anything else is reported as a terminal failure, returning
// ReportSystemError's status.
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
    if (code == EMSGSIZE) {
        Show(MessageKind::Error, CliText(T_LINE_TOO_LONG, m_language));
        return EXIT_USAGE;
    }
    return ReportSystemError(CliText(T_TERMINAL_FAILED, m_language), code, "/dev/tty");
}

int CContext::Authenticate(int promptId) {
    if (m_session->Authenticate(promptId)) return EXIT_DONE;
    // Without a status from the view, a failed authentication is treated as cancelled.
    return m_view->Status() != EXIT_DONE ? m_view->Status() : EXIT_CANCELLED;
}

int CContext::LoadSettingsOrFail() { return m_session->LoadSettingsOrShow() ? EXIT_DONE : EXIT_FAILED; }

void CContext::ShowSettingsKept() {
    const KOVA::SettingsFileResult& result = Core().GetLastSettingsResult();
    // The path the settings were kept under wins over the general message; with both empty nothing
    // is shown.
    if (!result.keptAs.empty()) {
        Show(MessageKind::Information, std::string(CliText(T_SETTINGS_KEPT_AS, m_language)) + ": " +
                                           MultiCharCode::EscapeControls(result.keptAs));
    } else if (!result.message.empty()) {
        Show(MessageKind::Information, MultiCharCode::EscapeControls(result.message));
    }
}

// Always returns EXIT_FAILED. The text is what, then ": path" when a path is given, then ": " and
// the system error text when code is nonzero.
int CContext::ReportSystemError(const std::string& what, int code, const std::string& path) {
    std::string text = what;
    if (!path.empty()) text += ": " + MultiCharCode::EscapeControls(path);
    if (code != 0) text += ": " + pf::ErrorText(code);
    Show(MessageKind::Error, text);
    return EXIT_FAILED;
}

std::string HelpText(KOVA::Language language) { return CliText(T_HELP_FOOTER, language); }

// Words made only of the listed characters are left bare; anything else, including the empty word,
// which becomes '', is put in single quotes.
std::string ShellQuoted(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_/.,:@%+=-") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    // Each single quote closes the quoting, adds an escaped quote and reopens: it's becomes
    // 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

namespace {

// The options of the program that take a value (the word after them is no command).
constexpr const char* kValueOptions[] = {"--drive",        "--desktop",    "--lang", "--settings-key-file",
                                         "--settings-key", "--runtime-dir"};

// Only the separate form counts; "--drive=X" carries its own value and skips no word.
bool TakesValue(const std::string& arg) {
    return std::any_of(std::begin(kValueOptions), std::end(kValueOptions),
                       [&](const char* option) { return arg == option; });
}

// The language of the help and of the command-line errors, known before the
// command line is parsed: --lang, else the locale.
KOVA::Language EarlyLanguage(const std::vector<std::string>& args, const ITerminal& terminal) {
    // Scanning stops at "--". The first ja or en value wins; an unknown value or a trailing --lang
    // is passed over, leaving the locale as the fallback.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") break;
        std::string value;
        if (args[i] == "--lang" && i + 1 < args.size()) {
            value = args[i + 1];
        } else if (args[i].rfind("--lang=", 0) == 0) {
            value = args[i].substr(7);
        } else {
            continue;
        }
        if (value == "ja") return KOVA::Language::Japanese;
        if (value == "en") return KOVA::Language::English;
    }
    return KOVA::LanguageFromLocale(terminal.MessageLocale());
}

// The first word of the command line that is neither an option nor an
// option's value: the command ("" when there is none).
std::string CommandWord(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--" the next word is the command whatever it looks like.
        if (arg == "--") return i + 1 < args.size() ? args[i + 1] : std::string();
        // An empty word is returned too, and then reads as no command.
        if (arg.empty() || arg[0] != '-') return arg;
        // A value option skips its value: ["--drive", "X", "open"] gives "open".
        if (TakesValue(arg)) ++i;
    }
    return {};
}

// --drive was given an empty path (CLI11 would take it as no drive given).
bool EmptyDrive(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only options before the command word are checked.
        if (arg == "--" || (!arg.empty() && arg[0] != '-')) break;
        if (arg == "--drive=" || (arg == "--drive" && i + 1 < args.size() && args[i + 1].empty())) return true;
        if (TakesValue(arg)) ++i;
    }
    return false;
}

// A command-line error in the chosen language: the kind of mistake in its
// words, then what CLI11 found (option names and values as they were typed).
std::string ParseErrorText(const CLI::ParseError& error, KOVA::Language language) {
    // In English the CLI11 message stands alone; in Japanese a category text is put before it.
    if (language != KOVA::Language::Japanese) return error.what();
    CliTextId id = T_OPTION_ERROR;
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        id = T_OPTION_UNEXPECTED;
    } else if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr ||
               dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        id = T_OPTION_BAD_VALUE;
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        id = T_OPTION_NEEDS_VALUE;
    } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        id = T_OPTION_EXCLUDES;
    } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        id = T_OPTION_REQUIRED;
    }
    return std::string(CliText(id, language)) + error.what();
}

// The help in Japanese: the headings, the descriptions of the program, its
// commands and its own options.
void TranslateHelp(CLI::App& app) {
    constexpr KOVA::Language ja = KOVA::Language::Japanese;
    app.description(CliText(T_HELP_DESCRIPTION, ja));
    // Only the default group names are renamed, so a group given its own name keeps it.
    app.get_formatter()->label("Usage", CliText(T_HELP_USAGE, ja));
    if (CLI::Option* help = app.get_help_ptr()) help->description(CliText(T_HELP_HELP, ja));
    for (CLI::Option* option : app.get_options()) {
        if (option->get_group() == "Options") option->group(CliText(T_HELP_OPTIONS, ja));
    }
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        if (sub->get_group() == "Subcommands") sub->group(CliText(T_HELP_COMMANDS, ja));
    }
    const std::pair<const char*, CliTextId> commands[] = {{"open", T_HELP_OPEN},
                                                          {"close", T_HELP_CLOSE},
                                                          {"status", T_HELP_STATUS},
                                                          {"settings", T_HELP_SETTINGS},
                                                          {"passwordless", T_HELP_PASSWORDLESS},
                                                          {"run", T_HELP_RUN}};
    for (const auto& [name, id] : commands) {
        // A listed command that is not defined throws in CLI11; it is skipped and keeps its
        // English text.
        try {
            app.get_subcommand(name)->description(CliText(id, ja));
        } catch (const CLI::Error&) {
        }
    }
    const std::pair<const char*, CliTextId> options[] = {{"--drive", T_HELP_DRIVE},
                                                         {"--desktop", T_HELP_DESKTOP},
                                                         {"--lang", T_HELP_LANG},
                                                         {"--password-stdin", T_HELP_PASSWORD_STDIN},
                                                         {"--no-verify", T_HELP_NO_VERIFY},
                                                         {"--yes", T_HELP_YES},
                                                         {"--settings-key-file", T_HELP_KEY_FILE},
                                                         {"--settings-key-stdin", T_HELP_KEY_STDIN},
                                                         {"--settings-key", T_HELP_KEY}};
    for (const auto& [name, id] : options) {
        // A listed option that is not defined yields null here and is skipped.
        if (CLI::Option* option = app.get_option_no_throw(name)) option->description(CliText(id, ja));
    }
}

}  // namespace

int Run(const std::vector<std::string>& args, CliStreams& streams) {
    const KOVA::Language language = EarlyLanguage(args, streams.terminal);
    // Writes the error and the hint to see the help, then returns the usage status.
    const auto usageError = [&](const std::string& text) {
        streams.err << kProgramName << ": error: " << text << '\n';
        streams.err << kProgramName << ": hint: " << CliText(T_HINT_HELP, language) << '\n';
        return EXIT_USAGE;
    };
    GlobalOptions options;
    // The built-in texts are English; TranslateHelp replaces them for Japanese once every command
    // is defined.
    CLI::App app{CliText(T_HELP_DESCRIPTION, KOVA::Language::English), kProgramName};
    app.footer(HelpText(language));
    // Exactly one command must be given.
    app.require_subcommand(1);
    // Options the command does not know pass up to the program, so global options may also follow
    // the command word.
    app.fallthrough();
    // Paths as the system spells them ("E:\\" on Windows) in the program's form.
    const auto userPath = [](std::string path) { return kova::platform::PathFromUser(std::move(path)); };
    app.add_option("--drive", options.drive, CliText(T_HELP_DRIVE, KOVA::Language::English))
        ->type_name("DIR")
        ->transform(userPath);
    app.add_option("--desktop", options.desktop, CliText(T_HELP_DESKTOP, KOVA::Language::English))
        ->type_name("DIR")
        ->transform(userPath);
    // Any value but ja or en is a parse error, although EarlyLanguage has already passed over it
    // for the language choice.
    app.add_option("--lang", options.lang, CliText(T_HELP_LANG, KOVA::Language::English))
        ->check(CLI::IsMember({"ja", "en"}));
    app.add_flag("--password-stdin", options.passwordStdin, CliText(T_HELP_PASSWORD_STDIN, KOVA::Language::English));
    app.add_flag("--no-verify", options.noVerify, CliText(T_HELP_NO_VERIFY, KOVA::Language::English));
    app.add_flag("--yes", options.yes, CliText(T_HELP_YES, KOVA::Language::English));
    CLI::Option* keyFile = app.add_option("--settings-key-file", options.settingsKeyFile,
                                          CliText(T_HELP_KEY_FILE, KOVA::Language::English))
                               ->type_name("FILE")
                               ->transform(userPath);
    CLI::Option* keyStdin = app.add_flag("--settings-key-stdin", options.settingsKeyStdin,
                                         CliText(T_HELP_KEY_STDIN, KOVA::Language::English));
    // The three settings key sources exclude each other pairwise, so CLI11 rejects any two
    // together.
    app.add_option("--settings-key", options.settingsKey, CliText(T_HELP_KEY, KOVA::Language::English))
        ->type_name("HEX")
        ->excludes(keyFile)
        ->excludes(keyStdin);
    keyFile->excludes(keyStdin);

    // Not shown in the help: where the instance locks live (tests).
    app.add_option("--runtime-dir", options.runtimeDir)->group("");
    // Nor where the USB devices and the mounts are read (tests give a fake tree).
    app.add_option("--sysfs-root", options.sysfsRoot)->group("");
    app.add_option("--mount-table", options.mountTable)->group("");
    std::vector<std::unique_ptr<ICommand>> commands = MakeCommands();
    std::vector<std::pair<CLI::App*, ICommand*>> subs;
    // Each command adds its own CLI11 subcommand; the pairs let the parsed one be found and run
    // below.
    for (auto& command : commands) subs.emplace_back(command->Define(app), command.get());
    if (language == KOVA::Language::Japanese) TranslateHelp(app);

    // Checked before parsing, since CLI11 would take the empty path as no --drive at all.
    if (EmptyDrive(args)) {
        streams.err << kProgramName << ": error: " << CliText(T_EMPTY_DRIVE, language) << '\n';
        streams.err << kProgramName << ": hint: " << CliText(T_HINT_DRIVE, language) << '\n';
        return EXIT_USAGE;
    }

    try {
        // CLI11's vector form of parse expects the arguments in reverse order.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        // Help requests arrive as parse errors with exit code 0; CLI11 prints them and the run
        // counts as done.
        if (error.get_exit_code() == 0) {
            app.exit(error, streams.out, streams.err);
            return EXIT_DONE;
        }
        // CLI11 calls an unknown command an extra argument, and a missing one
        // a missing subcommand.
        if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr ||
            dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
            // Both errors are narrowed by the command word: none found means no command, a word no
            // subcommand has means an unknown one; with a known word the general message is used.
            const std::string word = CommandWord(args);
            if (word.empty()) return usageError(CliText(T_NO_COMMAND, language));
            if (std::none_of(subs.begin(), subs.end(),
                             [&](const auto& sub) { return sub.first->get_name() == word; })) {
                std::string text = CliText(T_UNKNOWN_COMMAND, language);
                // The "NAME" placeholder in the message is replaced by the word as typed, with
                // control characters escaped.
                text.replace(text.find("NAME"), 4, MultiCharCode::EscapeControls(word));
                return usageError(text);
            }
        }
        return usageError(MultiCharCode::EscapeControls(ParseErrorText(error, language)));
    }

    // The context is built only after a successful parse, so the language and session setup never
    // run for help or usage errors.
    CContext context(streams, options);
    // The context keeps its own copy of the options, so the key in this local copy is wiped.
    pf::ClearSecret(options.settingsKey);
    // require_subcommand(1) lets at most one command be parsed, so the first parsed one is the
    // command.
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
    // Reached only when no command was parsed.
    return EXIT_USAGE;
}

}  // namespace kova::kovacli
