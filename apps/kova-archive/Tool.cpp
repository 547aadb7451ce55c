/*
 * Runs the kova-archive command line. Run splits the tool's own double-minus options from the
 * command tokens, applies this run's job settings and dispatches on the command letter. For a and
 * e, the tokens are joined into one command string for ExecuteCommandW, with an asked-for password
 * inserted as the first switch. For l and t, the few tokens are read here and the list or test
 * call is made directly. Passwords pass through Secret and WideSecret holders and are cleared
 * after the library call. ReportJobResult turns the library's result and error data into a
 * message, a hint and the exit status listed in the help text.
 */
#include "apps/kova-archive/Tool.h"

#include <cerrno>
#include <charconv>
#include <istream>
#include <optional>
#include <ostream>

#include "apps/kova-archive/Listing.h"
#include "apps/kova-archive/Progress.h"
#include "archive/CommandOptions.h"
#include "archive/JobFailures.h"
#include "archive/SplitFile.h"
#include "archive/TOLMLibV2.h"
#include "archive/WideText.h"
#include "platform/FileSystem.h"
#include "platform/Secret.h"
#include "platform/Signals.h"
#include "platform/Terminal.h"

#ifndef KOVA_VERSION
// Used when the build does not define a version.
#define KOVA_VERSION "0.0.0"
#endif

namespace kova::cli {

using namespace TOLMLibV2;
namespace pf = kova::platform;

namespace {

constexpr const char* kProgram = "kova-archive";
constexpr uint64_t kMinPartSize = 1024;
// 0x80000000 is 2147483648, the upper bound given in the error message, and it still fits the
// uint32_t that stores the part size.
constexpr uint64_t kMaxPartSize = 0x80000000ull;

void Error(std::ostream& err, const std::string& text) { err << kProgram << ": error: " << text << '\n'; }
void Hint(std::ostream& err, const std::string& text) { err << kProgram << ": hint: " << text << '\n'; }

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

struct ToolOptions {
    bool passwordStdin = false;
    bool json = false;
    bool force = false;
    bool owners = false;
    bool help = false;
    bool version = false;
    std::optional<uint32_t> partSize;
    std::vector<std::string> tokens;  // the command and its tokens (paths in the program's form)
};

// A token naming a path (an archive, an item, the folder of -edir) in the
// program's form: on Windows "E:\\x" is given as "E:/x". The command itself
// and the other switches are kept as they are.
std::string UserPathToken(bool isCommand, const std::string& token) {
    // For example, "-edirE:/x" becomes "-edir" plus PathFromUser("E:/x"). Any other token starting
    // with '-' counts as a switch and is left as it is.
    if (isCommand) return token;
    if (token.rfind("-edir", 0) == 0) return "-edir" + pf::PathFromUser(token.substr(5));
    if (!token.empty() && token[0] == '-') return token;
    return pf::PathFromUser(token);
}

// Separates the tool's own options (--name, -h) from the command's tokens.
// Returns an exit status on failure.
std::optional<int> ParseToolOptions(const std::vector<std::string>& args, ToolOptions& options, std::ostream& err) {
    // Tool options are recognised anywhere on the line, before or after the command tokens.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--password-stdin") {
            options.passwordStdin = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--owners") {
            options.owners = true;
        } else if (arg == "--part-size" || arg.rfind("--part-size=", 0) == 0) {
            std::string value;
            if (arg == "--part-size") {
                if (i + 1 >= args.size()) {
                    Error(err, "--part-size needs a number of bytes");
                    return EXIT_BAD_COMMAND;
                }
                // The next argument is always taken as the value, even when it starts with "--".
                value = args[++i];
            } else {
                value = arg.substr(12);
            }
            uint64_t bytes = 0;
            // from_chars takes no sign or spaces, and the end check rejects trailing text: "4096"
            // passes, "4k" and " 4096" fail, and so do 1023 and 2147483649.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), bytes);
            if (ec != std::errc() || end != value.data() + value.size() || bytes < kMinPartSize ||
                bytes > kMaxPartSize) {
                Error(err, "--part-size must be a number of bytes from 1024 to 2147483648, not " + Quoted(value));
                return EXIT_BAD_COMMAND;
            }
            options.partSize = static_cast<uint32_t>(bytes);
        } else if (arg.rfind("--", 0) == 0) {
            Error(err, "unknown option " + arg);
            Hint(err,
                 "the tool's own options are --password-stdin, --json, --force, --owners, --help and --version; "
                 "switches of the archive command start with one minus (-p, -edir, ...)");
            return EXIT_BAD_COMMAND;
        } else {
            // The first token is the command and is never treated as a path.
            options.tokens.push_back(UserPathToken(options.tokens.empty(), arg));
        }
    }
    return std::nullopt;
}

// The job settings of this run, restored when the run ends.
class CJobSettingsScope {
public:
    // The settings in force are copied first and restored by the destructor, so each return from
    // Run restores them. restoreOwners is always set, false included.
    CJobSettingsScope(std::optional<uint32_t> partSize, bool owners) : m_saved(GetArchiveJobSettings()) {
        ArchiveJobSettings settings = m_saved;
        if (partSize) settings.partSize = *partSize;
        settings.restoreOwners = owners;
        SetArchiveJobSettings(settings);
    }
    ~CJobSettingsScope() { SetArchiveJobSettings(m_saved); }
    CJobSettingsScope(const CJobSettingsScope&) = delete;
    CJobSettingsScope& operator=(const CJobSettingsScope&) = delete;

private:
    ArchiveJobSettings m_saved;
};

// The notify target is registered for the lifetime of this object.
class CNotifyScope {
public:
    // Registers a pointer to the target, so the target must outlive this scope; callers declare
    // the target first.
    explicit CNotifyScope(INotifyTarget& target) { SetNotifyWindow(&target, NOTIFY_ARCHIVE_MESSAGE); }
    ~CNotifyScope() { ResetNotifyWindow(); }
    CNotifyScope(const CNotifyScope&) = delete;
    CNotifyScope& operator=(const CNotifyScope&) = delete;
};

// The wide form of a secret (the archive library's text).
pf::WideSecret WideSecretOf(std::string_view utf8) {
    std::wstring wide = FromUtf8(utf8);
    return pf::WideSecret::Adopt(wide);
}

std::wstring ErrorTextOfJob() {
    // The first call with no buffer asks for the size in bytes. The second call fills the buffer,
    // and trailing NULs are dropped.
    const unsigned bytes = GetErrorStringW(nullptr, 0);
    if (bytes == 0) return {};
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    GetErrorStringW(text.data(), static_cast<unsigned>(text.size() * sizeof(wchar_t)));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

// Reads the password line from standard input or the terminal. Returns an
// exit status on failure.
std::optional<int> ReadPasswordLine(bool confirm, const ToolOptions& options, ToolStreams& s, std::string& password) {
    if (options.passwordStdin) {
        // Only the first line of standard input is read; a trailing '\r' from CRLF input is
        // removed.
        if (!std::getline(s.in, password)) {
            Error(s.err, "--password-stdin was given but standard input holds no line");
            return EXIT_BAD_COMMAND;
        }
        if (!password.empty() && password.back() == '\r') password.pop_back();
    } else {
        if (!s.console.HasTerminal()) {
            Error(s.err, "no password given and no terminal to ask for it");
            Hint(s.err,
                 "pipe it in with --password-stdin (or pass -pPASSWORD, which other users of this "
                 "machine can see)");
            return EXIT_BAD_COMMAND;
        }
        const int error = s.console.ReadSecret("Password: ", password);
        if (error == ECANCELED) {
            Error(s.err, "cancelled");
            return EXIT_CANCELLED;
        }
        if (error != 0) {
            Error(s.err, "cannot read the password from the terminal: " + pf::ErrorText(error));
            return EXIT_SYSTEM_ERROR;
        }
        // Confirmation is asked only when `confirm` is set. An empty first entry skips it and
        // fails at the empty check below.
        if (confirm && !password.empty()) {
            std::string againLine;
            const int againError = s.console.ReadSecret("Password again: ", againLine);
            // The second entry goes into a Secret before any return, so each path out of this
            // block hands it to the holder.
            const pf::Secret again = pf::Secret::Adopt(againLine);
            if (againError == ECANCELED) {
                Error(s.err, "cancelled");
                return EXIT_CANCELLED;
            }
            if (againError != 0) {
                Error(s.err, "cannot read the password from the terminal: " + pf::ErrorText(againError));
                return EXIT_SYSTEM_ERROR;
            }
            if (again.view() != password) {
                Error(s.err, "the two passwords differ");
                return EXIT_BAD_COMMAND;
            }
        }
    }
    // Applies to standard input too: an empty first line is refused.
    if (password.empty()) {
        Error(s.err, "the password is empty");
        return EXIT_BAD_COMMAND;
    }
    return std::nullopt;
}

// The same into a secret; the line read is wiped either way.
std::optional<int> ObtainPassword(bool confirm, const ToolOptions& options, ToolStreams& s, pf::Secret& password) {
    std::string line;
    line.reserve(1024);
    const std::optional<int> status = ReadPasswordLine(confirm, options, s, line);
    password = pf::Secret::Adopt(line);
    // On failure the holder is cleared, so a caller never gets a partial password.
    if (status) password.Clear();
    return status;
}

// Appends one argument to a command line as JoinCommandArguments writes it;
// false for an argument that cannot be written. The copies made on the way
// are wiped: an argument may be the password switch.
bool AppendCommandArgument(pf::WideSecret& line, std::wstring argument) {
    // JoinCommandArguments on a one-element vector quotes this argument alone; no value means the
    // argument cannot be written. The moved-from argument and the vector's element are cleared
    // too.
    std::vector<std::wstring> one;
    one.push_back(std::move(argument));
    pf::ClearSecret(argument);
    std::optional<std::wstring> token = JoinCommandArguments(one);
    pf::ClearSecret(one.front());
    if (!token) return false;
    if (!line.empty()) line.push_back(L' ');
    line.Append(*token);
    pf::ClearSecret(*token);
    return true;
}

char SwitchLetter(const std::string& token) {
    // For example, "-P..." gives 'p', "-edir" gives 'e', and "x" or "-" gives 0. Only ASCII
    // capitals are folded.
    if (token.size() < 2 || token[0] != '-') return 0;
    const char c = token[1];
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

bool PathExists(const std::wstring& path) { return pf::Exists(ToUtf8(path)); }

// Makes room for a new archive. Returns an exit status when the archive may
// not be created.
std::optional<int> PrepareArchivePath(const std::wstring& archive, bool force, std::ostream& err) {
    const std::string shown = ToUtf8(archive);
    // The first numbered part is checked as well as the archive path, so an archive present only
    // as its parts also counts as existing.
    const bool exists = PathExists(archive) || PathExists(SplitPartPath(archive, 1));
    if (!exists) return std::nullopt;
    if (!force) {
        Error(err, shown + " already exists");
        Hint(err, "choose another archive name, or add --force to replace an existing archive");
        return EXIT_SYSTEM_ERROR;
    }
    // --force replaces only a path the library recognises as an archive (result 1).
    if (IsArchiveFileW(archive.c_str()) != 1) {
        Error(err, shown + " exists and is not an archive; --force replaces only archives");
        return EXIT_SYSTEM_ERROR;
    }
    if (DeleteArchiveFilesW(archive.c_str()) != 1) {
        const _TOLMV2_ERRORDATA data = GetErrorData();
        Error(err, "cannot remove the old archive " + ToUtf8(ErrorTextOfJob()) + ": " + pf::ErrorText(data.nCode));
        return EXIT_SYSTEM_ERROR;
    }
    return std::nullopt;
}

// Runs "a" and "e": the tokens go to ExecuteCommandW as they are, with the
// password inserted after the command when it was asked for.
int RunCommandLine(const ToolOptions& options, ToolStreams& s) {
    // Run sends only "a" or "e" here; prefixing '-' reuses SwitchLetter's case folding.
    const bool create = SwitchLetter("-" + options.tokens[0]) == 'a';
    if (options.json) {
        Error(s.err, "--json belongs to the l command");
        return EXIT_BAD_COMMAND;
    }
    if (options.force && !create) {
        Error(s.err, "--force belongs to the a command");
        return EXIT_BAD_COMMAND;
    }
    if (options.owners && create) {
        Error(s.err, "--owners belongs to the e command");
        return EXIT_BAD_COMMAND;
    }
    bool hasPassword = false;
    bool hasHolder = false;
    for (size_t i = 1; i < options.tokens.size(); ++i) {
        const char letter = SwitchLetter(options.tokens[i]);
        // Any later token starting with -p or -u counts, whatever follows the letter.
        hasPassword = hasPassword || letter == 'p';
        hasHolder = hasHolder || letter == 'u';
    }
    if (hasPassword && options.passwordStdin) {
        Error(s.err, "-p and --password-stdin both give a password");
        Hint(s.err, "use one of them");
        return EXIT_BAD_COMMAND;
    }

    // The password asked for goes in as the first switch.
    pf::WideSecret passwordSwitch;
    // A password is asked for unless -p gave one. -u alone means no password is asked, but
    // --password-stdin still reads one.
    if (!hasPassword && (options.passwordStdin || !hasHolder)) {
        pf::Secret password;
        if (auto status = ObtainPassword(create, options, s, password)) return *status;
        passwordSwitch.Assign(L"-p");
        passwordSwitch.Append(WideSecretOf(password.view()).view());
    }
    pf::WideSecret command;
    for (size_t i = 0; i < options.tokens.size(); ++i) {
        bool written = AppendCommandArgument(command, FromUtf8(options.tokens[i]));
        // The password switch goes right after the command, so it is the first switch of the
        // command line.
        if (i == 0 && written && !passwordSwitch.empty()) {
            written = AppendCommandArgument(command, std::wstring(passwordSwitch.view()));
        }
        if (!written) {
            Error(s.err, "an empty argument cannot be passed to the archive command");
            return EXIT_BAD_COMMAND;
        }
    }

    std::wstring archive;
    {
        CommandOptions parsed;
        // The joined command is parsed only to learn the archive path. If parsing fails the path
        // stays empty, nothing is prepared or deleted, and ExecuteCommandW reports the command.
        if (CtolmParseCommandW(command.c_str(), parsed)) archive = parsed.m_strArchivePath;
    }
    bool ownsArchive = false;
    if (create && !archive.empty()) {
        if (auto status = PrepareArchivePath(archive, options.force, s.err)) return *status;
        // Set only after PrepareArchivePath passes, so a file this run did not clear is never
        // deleted below.
        ownsArchive = true;
    }

    // Declared before the target and the notify scope, so it lasts through the job and the
    // clean-up.
    pf::InterruptWatch interrupts;
    CProgressTarget target(s.console, s.err, s.console.ErrorIsTerminal());
    int result = 0;
    {
        // The inner block unregisters the target as soon as the job returns.
        CNotifyScope notify(target);
        result = ExecuteCommandW(command.c_str());
    }
    // The command string holds the password switch.
    command.Clear();
    // The result is reported before the clean-up, whose library call could replace the error data.
    const int status = ReportJobResult(result, ToUtf8(archive), s.err);
    // A failed removal adds a message and a hint but leaves the job's exit status unchanged.
    if (result != JOB_SUCCESS && ownsArchive) {
        // Nothing half-written stays behind; a second Ctrl-C is only counted.
        if (DeleteArchiveFilesW(archive.c_str()) != 1) {
            const _TOLMV2_ERRORDATA data = GetErrorData();
            Error(s.err,
                  "cannot remove the partial archive " + ToUtf8(ErrorTextOfJob()) + ": " + pf::ErrorText(data.nCode));
            Hint(s.err, "delete " + ToUtf8(archive) + " and its numbered parts by hand");
        }
    }
    return status;
}

// The archive path, the password (from -p or asked for) and whether the password-less key may also
// be tried.
struct ReadArguments {
    std::wstring archive;
    pf::WideSecret password;
    bool hasPassword = false;
    bool usePasswordLess = false;
};

// Reads the tokens of "l" and "t": -pPASSWORD, -u and the archive.
std::optional<int> ParseReadArguments(const ToolOptions& options, ToolStreams& s, ReadArguments& out) {
    const std::string& name = options.tokens[0];
    size_t positional = 0;
    for (size_t i = 1; i < options.tokens.size(); ++i) {
        const std::string& token = options.tokens[i];
        const char letter = SwitchLetter(token);
        // -p takes the rest of the token as the password. Only an exact "-u" or "-U" sets
        // usePasswordLess, so "-uHEX" falls to the unknown-switch error.
        if (letter == 'p') {
            out.password = WideSecretOf(std::string_view(token).substr(2));
            out.hasPassword = true;
        } else if (letter == 'u' && token.size() == 2) {
            out.usePasswordLess = true;
        } else if (!token.empty() && token[0] == '-') {
            Error(s.err, "the " + name + " command takes -pPASSWORD, -u and the archive, not " + token);
            return EXIT_BAD_COMMAND;
        } else {
            // A second token without '-' is refused, not treated as another archive.
            if (++positional > 1) {
                Error(s.err, "the " + name + " command takes one archive; " + Quoted(token) + " is one too many");
                return EXIT_BAD_COMMAND;
            }
            out.archive = FromUtf8(token);
        }
    }
    if (out.archive.empty()) {
        Error(s.err, "the " + name + " command needs the archive's path");
        return EXIT_BAD_COMMAND;
    }
    if (out.hasPassword && options.passwordStdin) {
        Error(s.err, "-p and --password-stdin both give a password");
        return EXIT_BAD_COMMAND;
    }
    if (options.force) {
        Error(s.err, "--force belongs to the a command");
        return EXIT_BAD_COMMAND;
    }
    if (options.owners) {
        Error(s.err, "--owners belongs to the e command");
        return EXIT_BAD_COMMAND;
    }
    // Same rule as for a and e: ask unless -p was given or -u stands alone.
    if (!out.hasPassword && (options.passwordStdin || !out.usePasswordLess)) {
        pf::Secret password;
        if (auto status = ObtainPassword(false, options, s, password)) return *status;
        out.password = WideSecretOf(password.view());
        out.hasPassword = true;
    }
    return std::nullopt;
}

int RunList(const ToolOptions& options, ToolStreams& s) {
    ReadArguments arguments;
    if (auto status = ParseReadArguments(options, s, arguments)) return *status;
    std::vector<CItemRecord> items;
    const int result =
        ListArchiveW(arguments.archive.c_str(), arguments.password.c_str(), arguments.usePasswordLess, items);
    // Cleared right after the call, before any output or error report.
    arguments.password.Clear();
    if (result != JOB_SUCCESS) return ReportJobResult(result, ToUtf8(arguments.archive), s.err);
    // Nothing goes to standard output unless the listing succeeded.
    s.out << (options.json ? FormatListingJson(items) : FormatListingText(items)) << std::flush;
    return EXIT_OK;
}

int RunTest(const ToolOptions& options, ToolStreams& s) {
    if (options.json) {
        Error(s.err, "--json belongs to the l command");
        return EXIT_BAD_COMMAND;
    }
    ReadArguments arguments;
    if (auto status = ParseReadArguments(options, s, arguments)) return *status;
    pf::InterruptWatch interrupts;
    CProgressTarget target(s.console, s.err, s.console.ErrorIsTerminal());
    int result = 0;
    {
        CNotifyScope notify(target);
        result = TestArchiveW(arguments.archive.c_str(), arguments.password.c_str(), arguments.usePasswordLess);
    }
    arguments.password.Clear();
    if (result != JOB_SUCCESS) return ReportJobResult(result, ToUtf8(arguments.archive), s.err);
    // The count of item-begin events the library sent during the test is reported as the number of
    // items checked.
    s.out << ToUtf8(arguments.archive) << ": ok, " << target.EventCount(NOTIFY_EXTRACT_ITEM_BEGIN) << " items intact\n"
          << std::flush;
    return EXIT_OK;
}

}  // namespace

std::string HelpText() {
    return R"(kova-archive: encrypted archives of files and folders

Usage:
  kova-archive a [SWITCHES] ARCHIVE ITEM...     pack files and folders into a new archive
  kova-archive e [SWITCHES] -edirFOLDER ARCHIVE  unpack an archive into FOLDER
  kova-archive l [-pPASSWORD] [-u] [--json] ARCHIVE   list the items
  kova-archive t [-pPASSWORD] [-u] ARCHIVE       decrypt and check every item, write nothing

The arguments of a and e are the archive command's own tokens and are passed
on unchanged (quoting for the command language is added where needed):
  kova-archive a -etAES -ekl32 -ebl16 -ecmCBC ARCHIVE FOLDER
  kova-archive e -edir"$HOME/out" -ao1 -edo0 ARCHIVE

Switches of a:  -etAES|-etBLOWFISH|-etCAMELLIA  -eklKEYBYTES  -eblBLOCKBYTES
                -ecmCBC  -cCOMMENT  -ecomp (compress)  -uHEX (password-less holder)
Switches of e:  -edirFOLDER  -ao0 (ask before overwriting) | -ao1 (overwrite)
                | -ao2 (ask when the existing file is newer)
                -edo0 (into FOLDER) | -edo1 (into FOLDER/ARCHIVE-NAME) | -edo2
                -u (also try this PC's password-less key)
Valid ciphers: AES and CAMELLIA with -ekl16 or -ekl32 and -ebl16;
               BLOWFISH with -ekl16, -ekl32 or -ekl56 and -ebl8; always -ecmCBC.

Password:
  Without -p the password is asked on the terminal without echo (twice for a).
  --password-stdin    read the password from the first line of standard input
  -pPASSWORD          give it on the command line (for scripts; other users of
                      this machine can see command lines, so prefer the above)

Options:
  --json              with l: one JSON object per item and line
  --force             with a: replace an existing archive (only an archive; any
                      other existing file is never replaced)
  --owners            with e, as root: give the items their stored owner and
                      group (otherwise they belong to the user who unpacks)
  -h, --help          this text
  --version           the program's version

Behaviour:
  a refuses an existing ARCHIVE unless --force is given. When a fails or is
  cancelled, the archive parts written by this run are deleted.
  Ctrl-C cancels the job; a second Ctrl-C during the clean-up is ignored.
  When e finds an existing file and the rule asks (-ao0, -ao2), the question
  "overwrite PATH? [y]es/[n]o/[A]ll/[N]one" is asked on the terminal; without
  a terminal the existing file is kept and a warning names it.
  e gives items their stored permissions without set-user-ID, set-group-ID,
  sticky and others' write bits; an existing file at an item's path is
  replaced by a new file, never written into. Two items of one archive with
  the same path on this system make the archive count as damaged.
  A progress bar is drawn on standard error when it is a terminal.

Exit status:
  0    success
  1    system error (the message names the path and the system's reason)
  2    bad command or options
  3    archive rejected: wrong password, or a damaged archive or item
  4    another archive job is running in this process
  130  cancelled
)";
}

// GetErrorData and ErrorTextOfJob read the library's last error, so this must run before any other
// library call. For JOB_FAILED, error text names the damaged item; without it the archive as a
// whole was rejected.
int ReportJobResult(int result, const std::string& archive, std::ostream& err) {
    if (result == JOB_SUCCESS) return EXIT_OK;
    const _TOLMV2_ERRORDATA data = GetErrorData();
    const std::string text = ToUtf8(ErrorTextOfJob());
    switch (result) {
    case JOB_BUSY:
        Error(err, "another archive job is running in this process");
        return EXIT_BUSY;
    case JOB_BAD_COMMAND:
        Error(err, "the archive command is not valid");
        Hint(err,
             "check the command letter (a or e), each switch and its value, that a has an archive, at "
             "least one item and a password (or -u), that e has -edir, and the cipher combination; see "
             "kova-archive --help");
        return EXIT_BAD_COMMAND;
    case JOB_FAILED:
        if (!text.empty()) {
            Error(err, "the item " + text + " in " + archive +
                           " is damaged: its data does not match what was "
                           "stored");
            Hint(err,
                 "the password is right (it opened the archive); the archive's data has been altered, "
                 "so do not trust that item");
        } else {
            Error(err, archive + " was rejected: wrong password or damaged archive");
            Hint(err, "a wrong password and a damaged archive cannot be told apart; check the password first");
        }
        return EXIT_ARCHIVE_REJECTED;
    case JOB_CANCELLED:
        Error(err, "cancelled");
        return EXIT_CANCELLED;
    default:
        break;
    }
    if (data.nKind == ERRORKIND_SYSTEM) {
        // A code of -1 stands for a path that is too long; other codes are turned into the
        // system's text.
        const std::string reason = data.nCode == -1 ? "the path is too long" : pf::ErrorText(data.nCode);
        Error(err, text.empty() ? reason : text + ": " + reason);
        // A full disk gets a hint naming the archive, since the archive is where data was being
        // written.
        if (data.nCode == ENOSPC) Hint(err, "free some space on the drive that holds " + archive);
    } else {
        Error(err, "the job failed without a system error");
        Hint(err, "the archive may be cut short or one of its numbered parts may be missing");
    }
    return EXIT_SYSTEM_ERROR;
}

// --help wins over --version, and both win over a missing command. The settings scope is created
// before dispatch and restored on every return.
int Run(const std::vector<std::string>& args, ToolStreams& s) {
    ToolOptions options;
    if (auto status = ParseToolOptions(args, options, s.err)) return *status;
    if (options.help) {
        s.out << HelpText();
        return EXIT_OK;
    }
    if (options.version) {
        s.out << kProgram << ' ' << KOVA_VERSION << '\n';
        return EXIT_OK;
    }
    if (options.tokens.empty()) {
        Error(s.err, "no command given");
        Hint(s.err, "kova-archive a|e|l|t ...; see kova-archive --help");
        return EXIT_BAD_COMMAND;
    }
    CJobSettingsScope settings(options.partSize, options.owners);
    const std::string& command = options.tokens[0];
    // A command must be exactly one character: "A" folds to 'a', while "add" or "list" reach the
    // unknown-command error.
    const char letter = command.size() == 1 ? SwitchLetter("-" + command) : 0;
    switch (letter) {
    case 'a':
    case 'e':
        return RunCommandLine(options, s);
    case 'l':
        return RunList(options, s);
    case 't':
        return RunTest(options, s);
    default:
        Error(s.err, "unknown command " + Quoted(command));
        Hint(s.err, "the commands are a (pack), e (unpack), l (list) and t (check); see kova-archive --help");
        return EXIT_BAD_COMMAND;
    }
}

}  // namespace kova::cli
