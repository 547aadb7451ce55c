// Feeds arbitrary bytes to the extraction job as an archive file: the bytes
// are written to a temporary archive and extracted with a fixed password
// into a fresh folder, which is removed afterwards. The job must end with
// success, a rejected archive (10) or a system error (-1); it must write
// nothing beside its destination; and an archive it extracted must also pass
// the check that decodes everything without writing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "archive/ArchiveJob.h"
#include "archive/JobFailures.h"
#include "archive/WideText.h"

namespace {

namespace fs = std::filesystem;

// The password of the seed archives (fuzz/seed_extract.cpp).
constexpr const wchar_t* kPassword = L"fuzz password";

struct Workspace {
    fs::path base;
    fs::path archive;
    fs::path destination;
};

Workspace& Space() {
    static Workspace space = [] {
        Workspace w;
        std::random_device random;
        for (int attempt = 0; attempt < 100 && w.base.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("kova-fuzz-extract-" + std::to_string(random()));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) w.base = candidate;
        }
        if (w.base.empty()) std::abort();
        fs::permissions(w.base, fs::perms::owner_all, fs::perm_options::replace);
        w.archive = w.base / "input.kova";
        w.destination = w.base / "out";
        return w;
    }();
    return space;
}

// Removes a tree that may hold read-only folders; links are removed, never followed.
void RemoveTree(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    fs::remove_all(root, ec);
}

void RemoveWorkspace() { RemoveTree(Space().base); }

// One worker keeps runs reproducible; the parallel path has its own tests.
TOLMLibV2::ArchiveJobSettings OneWorker() {
    TOLMLibV2::ArchiveJobSettings settings;
    settings.threads = 1;
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Space();
    std::atexit(RemoveWorkspace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Workspace& w = Space();
    RemoveTree(w.destination);
    {
        std::ofstream out(w.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    TOLMLibV2::ExtractRequest request;
    request.archivePath = TOLMLibV2::FromUtf8(w.archive.string());
    request.destination = TOLMLibV2::FromUtf8(w.destination.string());
    request.password.Assign(kPassword);
    request.existing = TOLMLibV2::ExistingFiles::Overwrite;
    request.folder = TOLMLibV2::OutputFolder::Destination;
    request.settings = OneWorker();
    const int result = TOLMLibV2::ExtractArchive(request, nullptr).result;
    if (result != TOLMLibV2::JOB_SUCCESS && result != TOLMLibV2::JOB_FAILED && result != TOLMLibV2::JOB_SYSTEM_ERROR) {
        __builtin_trap();
    }

    // Nothing but the archive and the destination may exist in the workspace.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(w.base, ec)) {
        if (entry.path() != w.archive && entry.path() != w.destination) __builtin_trap();
    }

    if (result == TOLMLibV2::JOB_SUCCESS) {
        TOLMLibV2::TestRequest test;
        test.archivePath = request.archivePath;
        test.password = request.password.Clone();
        test.settings = request.settings;
        if (TOLMLibV2::TestArchive(test, nullptr).result != TOLMLibV2::JOB_SUCCESS) __builtin_trap();
    }
    RemoveTree(w.destination);
    return 0;
}
