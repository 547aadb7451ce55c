// kova-cli: the KOVA folder of a USB memory from a terminal.
//
//   kova-cli [--drive DIR] [--desktop DIR] [--lang ja|en] [--password-stdin]
//            [--no-verify] [--yes]
//            [--settings-key-file FILE | --settings-key-stdin | --settings-key HEX]
//            COMMAND ...
//
// Run() is the whole program with its streams and terminal injected, so that
// tests run it in-process. Each subcommand is one class behind ICommand; the
// options every subcommand shares are defined once (GlobalOptions).
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "apps/kova-cli/CliTerminal.h"
#include "core/Core.h"
#include "core/Messages.h"
#include "session/Session.h"

namespace CLI {
class App;
}

namespace kova::kovacli {

inline constexpr const char* kProgramName = "kova-cli";

enum ExitStatus : int {
    EXIT_DONE = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_REFUSED = 3,           // wrong password, or refused (by the user or by a rule)
    EXIT_NOT_FULLY_LOCKED = 4,  // close: the archive is kept, but plain files remain
    EXIT_CANCELLED = 130,
};

struct CliStreams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    ITerminal& terminal;
};

struct GlobalOptions {
    std::string drive;              // the USB memory's mount point
    std::string desktop;            // overrides the desktop folder
    std::string lang;               // "ja", "en" or "" (the locale decides)
    std::string settingsKey;        // 32 hexadecimal digits or "" (the built-in key); visible in the process list
    std::string settingsKeyFile;    // a file of the user's own holding the key
    bool settingsKeyStdin = false;  // the key is the first line of standard input
    std::string runtimeDir;         // folder of the instance locks ("" : the user's runtime folder)
    std::string sysfsRoot;          // where the USB devices are read ("" : /sys)
    std::string mountTable;         // the mount table ("" : /proc/self/mountinfo)
    bool passwordStdin = false;
    bool noVerify = false;
    bool yes = false;
};

class CCliSessionView;

// How a message is shown: information (input errors, notices), error
// (failures) and questions are told apart by their prefix.
enum class MessageKind { Information, Warning, Error, Question };

// One run of the program: streams, options, the chosen language, the core of
// the drive and the instance lock.
class CContext {
public:
    CContext(CliStreams& io, GlobalOptions options);
    ~CContext();
    CContext(const CContext&) = delete;
    CContext& operator=(const CContext&) = delete;

    CliStreams& IO() { return m_io; }
    const GlobalOptions& Options() const { return m_options; }
    KOVA::Language Lang() const { return m_language; }

    // The text of a string number in the chosen language.
    std::string Text(int id) const;
    std::string Format(int id, std::initializer_list<KOVA::MessageArg> args) const;

    // "kova-cli: TEXT" (information), "kova-cli: error: TEXT" (error) on
    // standard error; further lines of the text are indented.
    void Show(MessageKind kind, const std::string& text);
    void ShowId(MessageKind kind, int id) { Show(kind, Text(id)); }
    // "kova-cli: hint: TEXT".
    void Hint(const std::string& text);
    // A yes/no question: --yes answers yes. Without a terminal, or when the
    // question is cancelled (Ctrl-C, Ctrl-D), it is no and AskStatus() says why.
    bool Ask(const std::string& text);
    // The exit status of the last Ask that was not answered yes: EXIT_REFUSED
    // for an answer no, EXIT_USAGE without a terminal (shown), EXIT_CANCELLED
    // (shown).
    int AskStatus() const { return m_askStatus; }
    // The command line that locks the folder again, ready to paste: the
    // drive, the desktop when one was given (`desktop` overrides it), close.
    std::string CloseCommandLine(const std::string& desktop = "") const;

    // Takes --settings-key and makes the session, which chooses the drive
    // (--drive, else the removable volume the program lies on, else the one
    // attached removable volume with a KOVA data folder), applies --desktop
    // and creates the core. With `exclusive` it also takes the drive's
    // instance lock. EXIT_DONE to go on, else the exit status (the reason is
    // shown).
    int Prepare(bool exclusive);
    // Takes the drive's instance lock when no other KOVA program holds it
    // (after Prepare); false otherwise, nothing shown.
    bool TryLockDrive() { return m_session->TryTakeInstance(); }
    KOVA::CAppSession& Session() { return *m_session; }
    CCliSessionView& View() { return *m_view; }
    // A resident run (kova-cli run): its hide and exit is Ctrl-C, not "close".
    bool Resident() const;
    KOVA::ICore& Core() { return m_session->Core(); }
    const std::string& Drive() const { return m_drive; }
    const KOVA::SettingsKey& Key() const { return m_key; }
    // The exit status of a start that did not end with the folder open.
    int StatusOf(KOVA::StartResult result) const;
    // The drive is an existing folder (the USB memory is attached).
    bool DrivePresent() const;

    // A password: one line of standard input with --password-stdin, else
    // the terminal without echo. 0, ECANCELED (Ctrl-C), ENXIO (no terminal)
    // or ENODATA (standard input ended).
    int ReadPassword(const std::string& prompt, std::string& out);
    // A plain line from the terminal (never from standard input).
    int ReadLine(const std::string& prompt, std::string& out);
    // Exit status for a failed ReadPassword/ReadLine, with its message.
    int InputFailure(int code);

    // Asks for the password of the loaded settings until it is right (once
    // with --password-stdin); message 104 after a wrong one. EXIT_DONE, or
    // EXIT_REFUSED / EXIT_CANCELLED / EXIT_USAGE.
    int Authenticate(int promptId);

    // LoadSettings of the core; a failure is shown. EXIT_DONE or EXIT_FAILED.
    int LoadSettingsOrFail();
    // After message 107: where the unreadable file was set aside.
    void ShowSettingsKept();

    // The system's text for a failure, with its path.
    int ReportSystemError(const std::string& what, int code, const std::string& path);

private:
    // The drive's identity (device and inode), or a digest of its path when it is absent.
    std::string DriveIdentity() const;
    // The key of --settings-key-file, --settings-key-stdin or --settings-key
    // into m_key; EXIT_DONE or the exit status (the reason is shown).
    int TakeSettingsKey();
    int ReadSettingsKeyFile(const std::string& path, std::string& hex);
    // The folder of the instance locks; empty (and `code` set) when none is usable.
    std::string RuntimeFolder(int& code) const;
    // Once per drive and login session: Windows will not see the hidden state.
    void NoticeAttributeKeeping(const std::string& identity);

    CliStreams& m_io;
    GlobalOptions m_options;
    KOVA::Language m_language = KOVA::Language::English;
    std::string m_drive;
    KOVA::SettingsKey m_key = KOVA::SettingsKey::Default();
    int m_askStatus = EXIT_REFUSED;
    std::unique_ptr<CCliSessionView> m_view;
    std::unique_ptr<KOVA::CAppSession> m_session;
};

// One subcommand.
class ICommand {
public:
    virtual ~ICommand() = default;
    // Adds the subcommand with its own options to `app`.
    virtual CLI::App* Define(CLI::App& app) = 0;
    virtual int Execute(CContext& context) = 0;
};

std::vector<std::unique_ptr<ICommand>> MakeCommands();

// `args` are the program's arguments without the program name. Returns the
// exit status.
int Run(const std::vector<std::string>& args, CliStreams& streams);

// The help text of the program (with the exit statuses).
std::string HelpText(KOVA::Language language = KOVA::Language::English);

// A word as the shell reads it back: as it is when it holds nothing the
// shell treats specially, else in single quotes.
std::string ShellQuoted(const std::string& word);

// "on"/"off" as a truth value; nullopt for anything else.
bool ParseOnOff(const std::string& text, bool& value);

}  // namespace kova::kovacli
