// kova: the desktop edition. Opens the KOVA folder of the USB memory it lies
// on (or of --drive), stays in the tray with the main window on demand, and
// hides the folder again on hide and exit or at the end of the user's session.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdlib>

#include "apps/kova/EndOfSession.h"
#include "apps/kova/GuiTexts.h"
#include "apps/kova/QtSessionView.h"
#include "core/Messages.h"
#include "platform/CrashDumps.h"
#include "session/Session.h"

int main(int argc, char* argv[]) {
    // Before anything is typed or read: a crash writes no memory image.
    kova::platform::DisableCrashDumps();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kova"));
    QApplication::setApplicationVersion(QStringLiteral(KOVA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("kova"));
    // The program ends through the session, not with its last window.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("KOVA×AES: the password-protected folder of a USB memory"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption drive(QStringLiteral("drive"),
                                   QStringLiteral("the USB memory's folder (default: the volume kova lies on, "
                                                  "else the attached volumes with a KOVA data folder)"),
                                   QStringLiteral("DIR"));
    const QCommandLineOption desktop(QStringLiteral("desktop"),
                                     QStringLiteral("the desktop folder (default: the XDG desktop folder)"),
                                     QStringLiteral("DIR"));
    const QCommandLineOption lang(QStringLiteral("lang"), QStringLiteral("ja or en (default: the locale)"),
                                  QStringLiteral("LANG"));
    QCommandLineOption runtimeDir(QStringLiteral("runtime-dir"), QStringLiteral("instance locks"),
                                  QStringLiteral("DIR"));
    QCommandLineOption sysfsRoot(QStringLiteral("sysfs-root"), QStringLiteral("device tree"), QStringLiteral("DIR"));
    QCommandLineOption mountTable(QStringLiteral("mount-table"), QStringLiteral("mount table"), QStringLiteral("FILE"));
    for (QCommandLineOption* hidden : {&runtimeDir, &sysfsRoot, &mountTable}) {
        hidden->setFlags(QCommandLineOption::HiddenFromHelp);
    }
    parser.addOptions({drive, desktop, lang, runtimeDir, sysfsRoot, mountTable});
    parser.process(app);

    KOVA::Language language = KOVA::LanguageOfEnvironment();
    if (parser.value(lang) == QStringLiteral("ja")) language = KOVA::Language::Japanese;
    if (parser.value(lang) == QStringLiteral("en")) language = KOVA::Language::English;
    kova::desktop::SetGuiLanguage(language);

    KOVA::SessionOptions options;
    options.drive = parser.value(drive).toStdString();
    options.desktop = parser.value(desktop).toStdString();
    options.runtimeDir = parser.value(runtimeDir).toStdString();
    if (parser.isSet(sysfsRoot)) options.devices.sysfsRoot = parser.value(sysfsRoot).toStdString();
    if (parser.isSet(mountTable)) options.devices.mountTable = parser.value(mountTable).toStdString();

    kova::desktop::CQtSessionView view;
    int status = EXIT_FAILURE;
    {
        KOVA::CAppSession session(view, std::move(options));
        view.Attach(&session);
        const KOVA::StartResult result = session.Start(true);
        if (result == KOVA::StartResult::HandedOver) {
            status = EXIT_SUCCESS;
        } else if (result == KOVA::StartResult::Running && !session.Ended()) {
            kova::desktop::CEndOfSession end([&session] { return session.EndOfSession(); });
            // Without a tray the main window is the way to lock the folder: it stays open.
            if (!view.CreateTray()) view.ShowMainWindow();
            view.ConnectQueue();
            view.SetQuitsEventLoop(true);
            if (!view.QuitRequested()) app.exec();
            status = session.LastLock() == KOVA::LockResult::Locked ? EXIT_SUCCESS : EXIT_FAILURE;
        } else if (result == KOVA::StartResult::Running) {
            status = session.LastLock() == KOVA::LockResult::Locked ? EXIT_SUCCESS : EXIT_FAILURE;
        }
        view.Attach(nullptr);
    }
    return status;
}
