// kova-copier [FOLDER]: copies the desktop edition kova from FOLDER (default:
// the folder this program lies in) to the user's desktop folder and tells
// the outcome in one message box (on standard error without a display).
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "apps/kova-copier/Copier.h"
#include "core/Messages.h"
#include "platform/UserDirs.h"
#include "platform/CrashDumps.h"

namespace {

std::string OwnFolder() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return ".";
    path.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything is typed or read: a crash writes no memory image.
    kova::platform::DisableCrashDumps();
    const KOVA::Language language = KOVA::LanguageOfEnvironment();
    const std::string source = argc > 1 ? argv[1] : OwnFolder();
    const std::string desktop = kova::platform::DesktopDirectory();
    std::string failedPath;
    const int error =
        desktop.empty() ? ENOENT : kova::copier::CopyProgram(source, desktop, kova::copier::kBundleName, failedPath);
    if (desktop.empty()) failedPath = "~/Desktop";
    const std::string message = kova::copier::OutcomeMessage(error, failedPath, language);
    const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (display) {
        QApplication app(argc, argv);
        QMessageBox box(error == 0 ? QMessageBox::Information : QMessageBox::Critical,
                        QString::fromUtf8(KOVA::MessageText(KOVA::IDS_CAPTION, language)),
                        QString::fromStdString(message), QMessageBox::Ok);
        // The message names a path: shown as it is, never as HTML.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    } else {
        std::fprintf(stderr, "kova-copier: %s\n", message.c_str());
    }
    return error == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
