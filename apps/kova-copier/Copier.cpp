/*
 * Copies one regular file from a source folder to a desktop folder by way of a hidden temporary
 * file, and builds the localized message that reports the outcome. CopyProgram opens both folders
 * as directory handles and works relative to them. It reads the source through a descriptor that
 * opens regular files only and writes an exclusively created temporary with mode 0600. It then
 * sets mode 0755, syncs the file and renames it over the target name. After the temporary exists,
 * every failure goes through a lambda that removes it and records the path concerned, and
 * OutcomeMessage fills the chosen format with the bundle name and appends the system's error text.
 */
#include "apps/kova-copier/Copier.h"

#include <cerrno>
#include <random>
#include <vector>

#include "core/MultiCharCode.h"
#include "platform/Directory.h"
#include "platform/FileSystem.h"

namespace kova::copier {

namespace pf = kova::platform;

namespace {

// Closes a descriptor on every path.
class Handle {
public:
    // The descriptor is closed only if OpenAt set one, so an early return before or after the open
    // is handled alike.
    ~Handle() {
        if (fd != pf::kInvalidHandle) pf::Close(fd);
    }
    pf::NativeHandle fd = pf::kInvalidHandle;
};

// The leading dot hides the temporary, and two random draws make a clash with an existing name
// unlikely.
std::string TemporaryName(const std::string& name) {
    std::random_device random;
    return "." + name + ".copy-" + std::to_string(random()) + std::to_string(random());
}

}  // namespace

int CopyProgram(const std::string& sourceFolder, const std::string& desktopFolder, const std::string& name,
                std::string& failedPath) {
    const std::string source = sourceFolder + "/" + name;
    const std::string target = desktopFolder + "/" + name;
    pf::Directory from;
    if (int rc = pf::OpenDirectory(sourceFolder, from); rc != 0) {
        failedPath = sourceFolder;
        return rc;
    }
    Handle in;
    if (int rc = pf::OpenAt(from, name, pf::kOpenRead | pf::kOpenRegularOnly, 0, in.fd); rc != 0) {
        failedPath = source;
        return rc;
    }
    pf::Directory to;
    if (int rc = pf::OpenDirectory(desktopFolder, to); rc != 0) {
        failedPath = desktopFolder;
        return rc;
    }
    const std::string temporary = TemporaryName(name);
    Handle out;
    if (int rc = pf::OpenAt(to, temporary, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, 0600, out.fd);
        rc != 0) {
        failedPath = target;
        return rc;
    }
    auto fail = [&](int rc, const std::string& path) {
        pf::RemoveFileAt(to, temporary);
        failedPath = path;
        return rc;
    };
    // Copies in chunks of 1 MiB (1 << 20 bytes); a read of zero bytes ends the loop.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        size_t got = 0;
        if (int rc = pf::Read(in.fd, buffer.data(), buffer.size(), got); rc != 0) return fail(rc, source);
        if (got == 0) break;
        if (int rc = pf::Write(out.fd, buffer.data(), got); rc != 0) return fail(rc, target);
        if (got < buffer.size()) break;
    }
    // The mode is set on the open handle before the rename, so the file appears under its final
    // name already runnable.
    if (int rc = pf::SetHandleMode(out.fd, 0755); rc != 0) return fail(rc, target);
    if (int rc = pf::Sync(out.fd); rc != 0) return fail(rc, target);
    // An earlier copy (or whatever has the name, a link included) is replaced
    // by the entry itself; nothing is written through it.
    if (int rc = pf::RenameAt(to, temporary, to, name, false); rc != 0) return fail(rc, target);
    pf::SyncDirectory(to);
    return 0;
}

const char* CopierTextOf(CopierText key, KOVA::Language language) {
    const bool ja = language == KOVA::Language::Japanese;
    switch (key) {
    case CopierText::BundleName:
        return kBundleName;
    case CopierText::CompletedFormat:
        return ja ? "%s をデスクトップにコピーしました。デスクトップの %s から起動してください。"
                  : "%s was copied to your desktop. Start it from %s on the desktop.";
    case CopierText::ErrorFormat:
        return ja ? "%s をデスクトップにコピーできませんでした。" : "%s could not be copied to your desktop.";
    }
    return "";
}

std::string OutcomeMessage(int error, const std::string& failedPath, KOVA::Language language) {
    const std::string name = CopierTextOf(CopierText::BundleName, language);
    std::string text = CopierTextOf(error == 0 ? CopierText::CompletedFormat : CopierText::ErrorFormat, language);
    // The search resumes past the inserted name, so a name that itself held %s is not expanded
    // again; e.g. both %s of the completed format become kova.
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + name.size())) {
        text.replace(at, 2, name);
    }
    if (error != 0)
        text += "\n" + KOVA::FileAccessErrorText(error, MultiCharCode::EscapeControls(failedPath), language);
    return text;
}

}  // namespace kova::copier
