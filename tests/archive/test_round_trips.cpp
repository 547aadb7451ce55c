// Round trips through the command language: a tree is packed with the create
// command and unpacked with the extract command, and the result must match
// the source byte for byte, with permissions, nanosecond write times and
// symbolic links kept as links. Also the sources a job must refuse (a file
// that changes length while it is packed, a FIFO) and password-less holders.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/ArchiveReader.h"
#include "archive/JobFailures.h"
#include "archive/Hash.h"
#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "archive/Notify.h"
#include "archive/MachineKey.h"
#include "platform/FileSystem.h"
#include "support/ArchiveJobKit.h"
#include "support/Hex.h"
#include "support/ScratchDir.h"

namespace {

using namespace TOLMLibV2;
namespace pf = kova::platform;
using kova::test::ScratchDir;
using kova::test::TreeSnapshot;

// The quotes and spaces must survive being written into the command text, or the create and
// extract commands would derive different keys.
const std::wstring kPassword = L"round \"trip\" password";

// Deterministic bytes: the same length and seed always give the same content. Each byte is the top
// byte of a 32-bit xorshift state; seed 0 starts that state at 1 rather than 0.
std::string Noise(size_t length, uint32_t seed) {
    std::string data(length, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

// Builds a source tree; modes and times are applied after everything exists,
// children before their folders, so the folders keep theirs.
class TreeBuilder {
public:
    // root is the path of the tree's top entry; a relative path of "" stands for the root itself.
    explicit TreeBuilder(std::string root) : m_root(std::move(root)) {}

    // Folder, File and Link only record entries. Nothing touches the disk until Build, and the
    // recording order is the creation order, so a parent must be planned before its children.
    TreeBuilder& Folder(const std::string& relative, uint32_t mode = 0755) {
        Plan(relative, pf::FileType::Directory, {}, mode);
        return *this;
    }
    TreeBuilder& File(const std::string& relative, const std::string& data, uint32_t mode = 0644) {
        Plan(relative, pf::FileType::Regular, data, mode);
        return *this;
    }
    TreeBuilder& Link(const std::string& relative, const std::string& target) {
        Plan(relative, pf::FileType::Symlink, target, 0);
        return *this;
    }

    // The first pass creates everything in plan order with permissive modes; the second applies
    // the final modes and times. Because of that split, files can be written into folders whose
    // final mode, such as 0555, would forbid it.
    void Build() {
        for (const Entry& e : m_entries) {
            const std::string path = PathOf(e.relative);
            switch (e.type) {
            case pf::FileType::Directory:
                ASSERT_EQ(pf::MakeDirectory(path, 0700), 0) << path;
                break;
            case pf::FileType::Symlink:
                ASSERT_EQ(pf::MakeSymlink(e.content, path), 0) << path;
                break;
            default: {
                pf::NativeHandle h = pf::kInvalidHandle;
                // An exclusive create fails if the path already exists, so a path planned twice
                // stops the build instead of being overwritten.
                ASSERT_EQ(pf::Open(path, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, 0600, h), 0) << path;
                ASSERT_EQ(pf::Write(h, e.content.data(), e.content.size()), 0);
                ASSERT_EQ(pf::Close(h), 0);
            }
            }
        }
        // Walks the plan backwards, so children get their modes and times before their folder.
        // Touching a child afterwards could change the folder's write time, and a folder made
        // read-only first could block changes to its children.
        for (size_t i = m_entries.size(); i-- > 0;) {
            const Entry& e = m_entries[i];
            const std::string path = PathOf(e.relative);
            // Links get only times, never a mode.
            if (e.type != pf::FileType::Symlink) {
                ASSERT_EQ(pf::SetPathMode(path, e.mode), 0) << path;
            }
            // Odd nanoseconds: 100 ns file times alone would lose them.
            const pf::Timespec access{1600000000 + static_cast<int64_t>(i), 111111111};
            const pf::Timespec modify{1500000000 + static_cast<int64_t>(i) * 7919, static_cast<int32_t>(123456789 + i)};
            ASSERT_EQ(pf::SetPathTimes(path, &access, &modify), 0) << path;
        }
    }

private:
    struct Entry {
        std::string relative;
        pf::FileType type;
        std::string content;
        uint32_t mode;
    };
    void Plan(const std::string& relative, pf::FileType type, std::string content, uint32_t mode) {
        m_entries.push_back(Entry{relative, type, std::move(content), mode});
    }
    std::string PathOf(const std::string& relative) const {
        // PathOf("") is the root itself, so Folder("") or File("") creates the top entry.
        return relative.empty() ? m_root : m_root + "/" + relative;
    }

    std::string m_root;
    std::vector<Entry> m_entries;
};

// Text for failure messages only. The mode is printed in decimal; for links the content is the
// link target.
std::string Describe(const kova::test::TreeEntry& e) {
    std::string text = e.type == pf::FileType::Directory ? "folder" : e.type == pf::FileType::Symlink ? "link" : "file";
    text += " mode " + std::to_string(e.permissions) + " mtime " + std::to_string(e.modified.sec) + "." +
            std::to_string(e.modified.nsec) + " content " + std::to_string(e.content.size()) + " bytes";
    if (e.type == pf::FileType::Symlink) text += " -> " + e.content;
    return text;
}

// Compares the path lists first, then each entry at paths both trees share. Paths present in only
// one tree are skipped in the loop because the list comparison has already reported them.
void ExpectSameTree(const TreeSnapshot& expected, const TreeSnapshot& actual) {
    EXPECT_EQ(kova::test::PathsOf(actual), kova::test::PathsOf(expected));
    for (const auto& [path, entry] : expected) {
        const auto it = actual.find(path);
        if (it == actual.end()) continue;
        EXPECT_TRUE(it->second == entry) << "'" << path << "': expected " << Describe(entry) << ", got "
                                         << Describe(it->second);
    }
}

struct ArchiveKind {
    const char* label;
    std::wstring switches;
};

class RoundTripBase : public ::testing::Test {
protected:
    // Returns the job's result code, 0 on success. The default switches choose AES with a 32-byte
    // key, a 16-byte block and CBC, as the Aes32 cipher case confirms.
    int Create(const std::vector<std::string>& items, const std::wstring& switches = L"-etAES -ekl32 -ebl16 -ecmCBC",
               const std::wstring& password = kPassword) {
        return ExecuteCommandW(kova::test::CreateCommand(m_archive, items, password, switches).c_str());
    }
    // Extracts into m_out. extra carries additional switches, such as -u for password-less
    // holders.
    int Extract(const std::wstring& password = kPassword, const std::wstring& extra = L"") {
        return ExecuteCommandW(kova::test::ExtractCommand(m_archive, m_out, password, extra).c_str());
    }

    // Declared before the paths because members are initialised in declaration order, and the
    // three paths below are built from m_dir.
    ScratchDir m_dir;
    const std::string m_src = m_dir / "src";
    const std::string m_out = m_dir / "out";
    const std::string m_archive = m_dir / "archive.kova";
};

// ------------------------------------------------------------ tree shapes

struct TreeCase {
    const char* label;
    // Receives a builder rooted at "tree" below the source folder.
    std::function<void(TreeBuilder&)> build;  // builds below the root folder "tree"
};

// Lets googletest print a parameter by its label instead of dumping the struct's bytes.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.label; }

// Example: DeepPath(3) is "level0/level1/level2". DeepPath(0) is "", the root itself.
std::string DeepPath(int levels) {
    std::string path;
    for (int i = 0; i < levels; ++i) path += (i == 0 ? "" : "/") + std::string("level") + std::to_string(i);
    return path;
}

const TreeCase kTrees[] = {
    {"EmptyFolder", [](TreeBuilder& t) { t.Folder("", 0750); }},
    {"ZeroByteFiles", [](TreeBuilder& t) { t.Folder("").File("empty", "").File("also empty.txt", "", 0600); }},
    {"ReadOnly",
     [](TreeBuilder& t) {
         // The locked folder (0555) holds a file, so extraction must write inside it before it
         // restores the folder's read-only mode.
         t.Folder("")
             .File("read-only.txt", "cannot be changed", 0444)
             .Folder("locked", 0555)
             .File("locked/inside", "x", 0400);
     }},
    {"Hidden",
     [](TreeBuilder& t) {
         t.Folder("").File(".hidden", "dot file").Folder(".config", 0700).File(".config/.settings", "a=1");
     }},
    {"Japanese",
     [](TreeBuilder& t) {
         t.Folder("")
             .Folder("フォルダ")
             .File("フォルダ/日本語のファイル.txt", "内容は日本語")
             .File("ｶﾀｶﾅ半角.txt", "half-width");
     }},
    {"WindowsUnfriendlyNames",
     [](TreeBuilder& t) {
         // Names that POSIX accepts and Windows refuses; the test skips this tree on Windows.
         t.Folder("")
             .File("a:b.txt", "colon")
             .File("trailing.", "dot")
             .File("trailing ", "space")
             .File("dots...", "dots")
             .File("x. .", "mixed")
             .File("what?*<>|\"\\", "reserved characters")
             .File("tab\there", "control character")
             .Folder("folder.");
     }},
    {"NotUtf8",
     [](TreeBuilder& t) {
         // Names whose bytes are not valid UTF-8; they must come back byte for byte.
         t.Folder("")
             .File("latin1-\xe9t\xe9", "latin-1")
             .File("cut-\xe3\x81", "cut sequence")
             .Folder("\xff\xfe")
             .File("\xff\xfe/\x80", "lone byte");
     }},
    {"Links",
     [](TreeBuilder& t) {
         // Relative, escaping, absolute, dangling, folder and parent targets. Each must come back
         // as a link with the same target text, since Describe and the entry comparison include
         // that content.
         t.Folder("")
             .Folder("sub")
             .File("sub/target.txt", "link target")
             .Link("relative", "sub/target.txt")
             .Link("up", "../outside/of/tree")
             .Link("absolute", "/nonexistent/absolute/target")
             .Link("dangling", "missing-file")
             .Link("to-folder", "sub")
             .Link("sub/back", "..");
     }},
    {"Deep",
     [](TreeBuilder& t) {
         t.Folder("");
         // Sixty nested folders with alternating modes: odd levels get 0700 + 050 = 0750, even
         // levels 0700.
         for (int level = 1; level <= 60; ++level) t.Folder(DeepPath(level), 0700 + (level % 2) * 050);
         t.File(DeepPath(60) + "/leaf.txt", "at the bottom");
     }},
    {"Sizes",
     [](TreeBuilder& t) {
         t.Folder("");
         // Sizes just around the 16-byte block (15, 16, 17) and around 4096 (4095, 4097), plus
         // 1048579 bytes, (1 << 20) + 3, which spans many small parts.
         for (size_t size : {size_t{1}, size_t{7}, size_t{15}, size_t{16}, size_t{17}, size_t{4095}, size_t{4097},
                             size_t{(1u << 20) + 3}, size_t{300000}}) {
             t.File("noise-" + std::to_string(size), Noise(size, static_cast<uint32_t>(size)));
         }
         // A long run of one byte that compresses well, unlike the noise files.
         t.File("text", std::string(200000, 'k'));
     }},
};

// The SmallParts entries have the same switches as their counterparts. The test reads the label
// prefix to choose 4096-byte parts.
const ArchiveKind kPackings[] = {
    {"Plain", L"-etAES -ekl32 -ebl16 -ecmCBC"},
    {"Compressed", L"-etAES -ekl32 -ebl16 -ecmCBC -ecomp"},
    {"SmallPartsCompressed", L"-etAES -ekl32 -ebl16 -ecmCBC -ecomp"},
    {"SmallParts", L"-etAES -ekl32 -ebl16 -ecmCBC"},
};

void PrintTo(const ArchiveKind& k, std::ostream* os) { *os << k.label; }

class TreeRoundTrips : public RoundTripBase, public ::testing::WithParamInterface<std::tuple<TreeCase, ArchiveKind>> {};

TEST_P(TreeRoundTrips, GiveBackTheSameTree) {
    const auto& [tree, kind] = GetParam();
#ifdef _WIN32
    // Trees that only a POSIX system can hold: links, names that are not
    // UTF-8, names with characters Windows refuses.
    for (const char* posixOnly : {"Links", "NotUtf8", "WindowsUnfriendlyNames"}) {
        if (std::string(tree.label) == posixOnly) GTEST_SKIP() << tree.label << " needs a POSIX file system";
    }
#endif
    // find returning 0 means the label begins with "SmallParts".
    const bool smallParts = std::string(kind.label).find("SmallParts") == 0;
    // Holds the part size for the rest of the test: 4096 bytes for the SmallParts kinds, the
    // default otherwise.
    kova::test::JobSettingsGuard settings(ArchiveJobSettings{smallParts ? 4096u : kDefaultPartSize, 0});
    ASSERT_EQ(pf::MakeDirectory(m_src), 0);
    TreeBuilder builder(m_src + "/tree");
    tree.build(builder);
    builder.Build();
    const TreeSnapshot expected = kova::test::Snapshot(m_src + "/tree");

    ASSERT_EQ(Create({m_src + "/tree"}, kind.switches), 0) << kova::test::LastErrorText();
    if (smallParts) {
        // Every part but the last is full; the last holds the rest.
        std::vector<uint64_t> sizes;
        pf::FileStatus status;
        // Stats the main file, then ".1", ".2", … until the first name that is missing, collecting
        // each part's size.
        while (pf::Stat(sizes.empty() ? m_archive : m_archive + "." + std::to_string(sizes.size()), status) == 0) {
            sizes.push_back(status.size);
        }
        ASSERT_FALSE(sizes.empty());
        for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 4096u) << "part " << i;
        EXPECT_GT(sizes.back(), 0u);
        EXPECT_LE(sizes.back(), 4096u);
        if (std::string(tree.label) == "Sizes") {
            // The Sizes tree holds well over a megabyte of noise, so with 4096-byte parts it must
            // need more than 100 of them.
            EXPECT_GT(sizes.size(), 100u);
        }
    }
    ASSERT_EQ(Extract(), 0) << kova::test::LastErrorText();
    ExpectSameTree(expected, kova::test::Snapshot(m_out + "/tree"));
    // Packing must leave the source untouched, times and modes included.
    EXPECT_EQ(kova::test::Snapshot(m_src + "/tree"), expected) << "the source was changed";
}

INSTANTIATE_TEST_SUITE_P(Trees, TreeRoundTrips,
                         ::testing::Combine(::testing::ValuesIn(kTrees), ::testing::ValuesIn(kPackings)),
                         [](const auto& testCase) {
                             // Names combine tree and packing, for example EmptyFolder_Plain.
                             return std::string(std::get<0>(testCase.param).label) + "_" +
                                    std::get<1>(testCase.param).label;
                         });

// ------------------------------------------------------------------ ciphers

struct CipherCase {
    const char* label;
    std::wstring switches;
    // The algorithm number the reader must report for this cipher, followed by the expected key
    // and block lengths in bytes.
    uint32_t algorithm;
    uint32_t keyLength;
    uint32_t blockLength;
};

void PrintTo(const CipherCase& c, std::ostream* os) { *os << c.label; }

// Every cipher case runs both uncompressed and compressed.
class Ciphers : public RoundTripBase, public ::testing::WithParamInterface<std::tuple<CipherCase, bool>> {};

TEST_P(Ciphers, PackAndUnpackWithTheChosenCipher) {
    const auto& [cipher, compressed] = GetParam();
    ASSERT_EQ(pf::MakeDirectory(m_src), 0);
    TreeBuilder builder(m_src + "/tree");
    // A file shorter than one block, one of exactly 16 bytes, a long one of 70001 bytes, and an
    // empty folder.
    builder.Folder("")
        .File("seven", "7 bytes")
        .File("block", Noise(16, 1))
        .File("noise", Noise(70001, 2))
        .Folder("empty");
    builder.Build();
    const TreeSnapshot expected = kova::test::Snapshot(m_src + "/tree");

    ASSERT_EQ(Create({m_src + "/tree"}, cipher.switches + (compressed ? L" -ecomp" : L"")), 0)
        << kova::test::LastErrorText();
    CArchiveReaderW reader;
    reader.Open(kova::test::Wide(m_archive), kPassword, false);
    EXPECT_EQ(reader.Parameters().m_nAlgorithm, cipher.algorithm);
    EXPECT_EQ(reader.Parameters().m_nKeyLength, cipher.keyLength);
    EXPECT_EQ(reader.Parameters().m_nBlockLength, cipher.blockLength);
    EXPECT_EQ(reader.IsCompressed(), compressed);

    ASSERT_EQ(Extract(), 0) << kova::test::LastErrorText();
    ExpectSameTree(expected, kova::test::Snapshot(m_out + "/tree"));
    // A wrong password must make the extract job report JOB_FAILED.
    EXPECT_EQ(Extract(L"another password"), JOB_FAILED);
}

INSTANTIATE_TEST_SUITE_P(
    All, Ciphers,
    ::testing::Combine(::testing::Values(CipherCase{"Aes16", L"-etAES -ekl16 -ebl16 -ecmCBC", 2, 16, 16},
                                         CipherCase{"Aes32", L"-etAES -ekl32 -ebl16 -ecmCBC", 2, 32, 16},
                                         CipherCase{"Blowfish16", L"-etBLOWFISH -ekl16 -ebl8 -ecmCBC", 4, 16, 8},
                                         CipherCase{"Blowfish32", L"-etblowfish -ekl32 -ebl8 -ecmCBC", 4, 32, 8},
                                         CipherCase{"Blowfish56", L"-etBlowFish -ekl56 -ebl8 -ecmCBC", 4, 56, 8},
                                         CipherCase{"Camellia16", L"-etCAMELLIA -ekl16 -ebl16 -ecmCBC", 6, 16, 16},
                                         CipherCase{"Camellia32", L"-etcamellia -ekl32 -ebl16 -ecmcbc", 6, 32, 16}),
                       ::testing::Bool()),
    [](const auto& testCase) {
        return std::string(std::get<0>(testCase.param).label) +
               (std::get<1>(testCase.param) ? "_Compressed" : "_Plain");
    });

// ------------------------------------------------------- other round trips

TEST_F(RoundTripBase, TwoTopLevelItemsComeBackSideBySide) {
    ASSERT_EQ(pf::MakeDirectory(m_src), 0);
    // The tree's top entry here is a folder; the next line builds a tree whose top entry is itself
    // a file.
    TreeBuilder(m_src + "/first").Folder("").File("in-first.txt", "one").Build();
    TreeBuilder(m_src + "/second.txt").File("", "two").Build();
    const TreeSnapshot first = kova::test::Snapshot(m_src + "/first");
    const TreeSnapshot second = kova::test::Snapshot(m_src + "/second.txt");
    ASSERT_EQ(Create({m_src + "/first", m_src + "/second.txt"}), 0) << kova::test::LastErrorText();
    ASSERT_EQ(Extract(), 0) << kova::test::LastErrorText();
    ExpectSameTree(first, kova::test::Snapshot(m_out + "/first"));
    ExpectSameTree(second, kova::test::Snapshot(m_out + "/second.txt"));
    // Only the two items and the folder's one child must appear in the output, each under its own
    // name.
    EXPECT_EQ(kova::test::PathsOf(kova::test::Snapshot(m_out, false)),
              (std::vector<std::string>{"", "first", "first/in-first.txt", "second.txt"}));
}

TEST_F(RoundTripBase, DecomposedJapaneseNamesComeBackComposed) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows edition stores names unchanged (no composition)";
#endif
    // が as か + combining voiced mark (NFD) and as one character (NFC).
    const std::string nfd = "\xe3\x81\x8b\xe3\x82\x99";
    const std::string nfc = "\xe3\x81\x8c";
    ASSERT_EQ(pf::MakeDirectory(m_src), 0);
    TreeBuilder(m_src + "/tree")
        .Folder("")
        .Folder("フ\xe3\x82\x9a" + nfd)
        .File("フ\xe3\x82\x9a" + nfd + "/" + nfd + ".txt", "濁点")
        .Build();
    ASSERT_EQ(Create({m_src + "/tree"}), 0) << kova::test::LastErrorText();
    ASSERT_EQ(Extract(), 0) << kova::test::LastErrorText();
    // プ is フ + U+309A composed.
    EXPECT_EQ(kova::test::PathsOf(kova::test::Snapshot(m_out + "/tree", false)),
              (std::vector<std::string>{"", "プ" + nfc, "プ" + nfc + "/" + nfc + ".txt"}));
    // The file's content must survive even though its path was renamed to the composed form.
    EXPECT_EQ(kova::test::ReadWholeFile(m_out + "/tree/プ" + nfc + "/" + nfc + ".txt"), "濁点");
}

TEST_F(RoundTripBase, SmallIncompressibleFilesFitACompressedArchive) {
    // A few random bytes deflate to more bytes than they hold.
    ASSERT_EQ(pf::MakeDirectory(m_src), 0);
    TreeBuilder builder(m_src + "/tree");
    builder.Folder("");
    // Forty files of i % 20 + 1 bytes: for example i = 19 gives 20 bytes and i = 20 gives 1 byte.
    for (uint32_t i = 1; i <= 40; ++i) builder.File("random-" + std::to_string(i), Noise(i % 20 + 1, i));
    builder.Build();
    const TreeSnapshot expected = kova::test::Snapshot(m_src + "/tree");
    // Runs once with the default part size and once with 512-byte parts.
    for (uint32_t partSize : {kDefaultPartSize, 512u}) {
        SCOPED_TRACE(partSize);
        kova::test::JobSettingsGuard settings(ArchiveJobSettings{partSize, 0});
        ASSERT_EQ(Create({m_src + "/tree"}, L"-etAES -ekl32 -ebl16 -ecmCBC -ecomp"), 0) << kova::test::LastErrorText();
        ASSERT_EQ(Extract(), 0) << kova::test::LastErrorText();
        ExpectSameTree(expected, kova::test::Snapshot(m_out + "/tree"));
        // Removes the archive and its parts between runs, so the second Create starts with no
        // archive files in place.
        ASSERT_EQ(DeleteArchiveFilesW(kova::test::Wide(m_archive).c_str()), 1);
        // A folder that is already there keeps its own times: start afresh.
        std::filesystem::remove_all(m_out);
    }
}

// ---------------------------------------------------- sources that fail

struct ChangeCase {
    const char* label;
    bool compressed;
    // NOTIFY_CREATE_BEGIN changes the file before any item is packed; NOTIFY_CREATE_ITEM_BEGIN
    // changes it when changing.txt's own turn comes.
    NotifyEvent when;      // the change is made when this event is sent for any item
    int64_t lengthChange;  // bytes added (or, negative, cut off)
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

class ChangingSources : public RoundTripBase, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangingSources, FailTheJobNamingTheFile) {
    const ChangeCase& c = GetParam();
    ASSERT_EQ(pf::MakeDirectory(m_src), 0);
    TreeBuilder(m_src + "/tree")
        .Folder("")
        .File("stable.txt", Noise(5000, 1))
        .File("changing.txt", Noise(100000, 2))
        .Build();
    const std::string changing = m_src + "/tree/changing.txt";
    bool changed = false;
    // Makes the change once, at the first matching event; for the per-item event, only when the
    // item path is changing.txt. The callback returns 0 in every case.
    kova::test::FunctionTarget target([&](unsigned event, void* record) -> intptr_t {
        if (changed || event != c.when) return 0;
        if (event == NOTIFY_CREATE_ITEM_BEGIN) {
            const auto* info = static_cast<CreateProgressInfo*>(record);
            if (info->pszItemPath == nullptr || ToUtf8(info->pszItemPath) != changing) return 0;
        }
        pf::NativeHandle h = pf::kInvalidHandle;
        EXPECT_EQ(pf::Open(changing, pf::kOpenReadWrite, 0, h), 0);
        // Example: -100000 empties the 100000-byte file, and +4096 grows it to 104096 bytes.
        EXPECT_EQ(pf::SetLength(h, static_cast<uint64_t>(100000 + c.lengthChange)), 0);
        pf::Close(h);
        changed = true;
        return 0;
    });
    kova::test::NotifyRegistration registration(target);
    const int result =
        Create({m_src + "/tree"}, std::wstring(L"-etAES -ekl32 -ebl16 -ecmCBC") + (c.compressed ? L" -ecomp" : L""));
    // If the change never happened, the result below would prove nothing.
    ASSERT_TRUE(changed);
    EXPECT_EQ(result, JOB_SYSTEM_ERROR);
    EXPECT_EQ(GetErrorData().nKind, ERRORKIND_SYSTEM);
    // The error text must be the full path of the file that changed.
    EXPECT_EQ(kova::test::LastErrorText(), changing);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ChangingSources,
    ::testing::Values(ChangeCase{"GrowsAfterMeasuring", false, NOTIFY_CREATE_BEGIN, +10},
                      ChangeCase{"ShrinksAfterMeasuring", false, NOTIFY_CREATE_BEGIN, -10},
                      ChangeCase{"EmptiedAfterMeasuring", false, NOTIFY_CREATE_BEGIN, -100000},
                      ChangeCase{"CompressedGrowsAfterMeasuring", true, NOTIFY_CREATE_BEGIN, +1},
                      ChangeCase{"CompressedGrowsAtItsTurn", true, NOTIFY_CREATE_ITEM_BEGIN, +4096},
                      ChangeCase{"CompressedShrinksAtItsTurn", true, NOTIFY_CREATE_ITEM_BEGIN, -1}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(RoundTripBase, AFifoInTheTreeFailsNamingIt) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs are POSIX features";
#endif
    ASSERT_EQ(pf::MakeDirectory(m_src), 0);
    TreeBuilder(m_src + "/tree").Folder("").File("before.txt", "x").Folder("sub").Build();
    const std::string fifo = m_src + "/tree/sub/pipe";
    // The FIFO sits in a subfolder, so the job has to refuse it while walking the tree, not only
    // when it appears as a command-line item.
    ASSERT_EQ(pf::MakeFifo(fifo), 0);
    // Opening the FIFO for reading would block this test for ever; the job
    // must refuse it before that.
    EXPECT_EQ(Create({m_src + "/tree"}), JOB_SYSTEM_ERROR);
    EXPECT_EQ(GetErrorData().nKind, ERRORKIND_SYSTEM);
    EXPECT_EQ(kova::test::LastErrorText(), fifo);
    // As a command-line item of its own too.
    EXPECT_EQ(Create({fifo}), JOB_SYSTEM_ERROR);
    EXPECT_EQ(kova::test::LastErrorText(), fifo);
}

// ------------------------------------------------------- password-less

TEST_F(RoundTripBase, APasswordLessArchiveOpensOnlyWithThisPcsIdentity) {
    CMd5::Digest digest{};
    // This PC's digest is 16 bytes, hence 32 hex characters.
    ASSERT_TRUE(CUniqueInformation().GetMachineDigest(digest));
    const std::string hex = kova::test::ToHex(std::vector<uint8_t>(digest.begin(), digest.end()));
    ASSERT_EQ(hex.size(), 32u);

    ASSERT_EQ(pf::MakeDirectory(m_src), 0);
    TreeBuilder(m_src + "/tree").Folder("").File("private.txt", "for this PC only").Build();
    const TreeSnapshot expected = kova::test::Snapshot(m_src + "/tree");
    // -U names the holder by its hex digest, and the password is empty, so the archive is
    // password-less.
    ASSERT_EQ(Create({m_src + "/tree"}, L"-etAES -ekl32 -ebl16 -ecmCBC -U" + kova::test::Wide(hex), L""), 0)
        << kova::test::LastErrorText();

    EXPECT_EQ(Extract(kPassword), JOB_FAILED) << "a password opens no password-less archive";
    EXPECT_EQ(Extract(L""), JOB_FAILED) << "neither a password nor -u";
    // Only -u with an empty password opens it, using this PC's identity.
    ASSERT_EQ(Extract(L"", L"-u"), 0) << kova::test::LastErrorText();
    ExpectSameTree(expected, kova::test::Snapshot(m_out + "/tree"));

    // A holder that is not this PC does not open with -u.
    std::string other = hex;
    // Changes the first hex digit, 0 to 1 and anything else to 0, so the digest always differs
    // from this PC's by exactly that digit.
    other[0] = other[0] == '0' ? '1' : '0';
    ASSERT_EQ(Create({m_src + "/tree"}, L"-etAES -ekl32 -ebl16 -ecmCBC -U" + kova::test::Wide(other), L""), 0);
    // The archive is rebuilt for a holder that is not this PC, so -u must fail.
    EXPECT_EQ(Extract(L"", L"-u"), JOB_FAILED);
}

}  // namespace
