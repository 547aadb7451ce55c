#include "platform/Arguments.h"

#include "platform/win32/WindowsApi.h"

#include <shellapi.h>

#include <cstdlib>

namespace kova::platform {

namespace {

UINT g_previousOutputCodePage = 0;

void RestoreOutputCodePage() {
    if (g_previousOutputCodePage != 0) ::SetConsoleOutputCP(g_previousOutputCodePage);
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        // Without the wide line the narrow one is all there is.
        std::vector<std::string> args;
        for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
        return args;
    }
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) args.push_back(win32::Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

void UseUtf8Console() {
    const UINT previous = ::GetConsoleOutputCP();
    if (previous == 0 || previous == CP_UTF8) return;  // no console, or already so
    if (!::SetConsoleOutputCP(CP_UTF8)) return;
    // The console outlives the program: give it back its code page.
    if (g_previousOutputCodePage == 0) {
        g_previousOutputCodePage = previous;
        std::atexit(RestoreOutputCodePage);
    }
}

}  // namespace kova::platform
