// The parts the recovery is made of, each on its own: the names it
// recognises, the comparison of a copy with its source, and the deletion of
// copies through the tree walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "core/Messages.h"
#include "platform/Directory.h"
#include "platform/FileSystem.h"
#include "support/PosixFiles.h"
#include "support/ScratchDir.h"
#include "workflows/RecoveryCopies.h"
#include "workflows/RecoveryNames.h"
#include "workflows/RecoveryPlaces.h"
#include "workflows/RecoverySources.h"

namespace {

using namespace KOVA::recovery;
namespace fs = kova::platform;

// Tests the recovery pieces one at a time against real files in a scratch folder. The name
// predicates are checked from a table. CompareWith classifies a copy against a source that is fed
// in pieces. CopyRemover deletes copies that match a CFolderSource. The CopyRemoval fixture builds
// two identical trees in SetUp; each test then changes the copy, runs RemoveCopiesIn and checks
// the returned Copies, the log's actions and the entries left on disk. SwappingSource wraps a
// source so that a callback can change the tree in the middle of a walk.
void WriteBytes(const std::string& path, const std::string& bytes) {
    fs::NativeHandle h = fs::kInvalidHandle;
    // kOpenTruncate matters because the comparison test rewrites the same path for every case:
    // after the 6-byte "abcdef", writing "" must leave 0 bytes, not the old ones. An ASSERT here
    // returns only from this helper, so the caller carries on after a failure.
    ASSERT_EQ(fs::Open(path, fs::kOpenWrite | fs::kOpenCreate | fs::kOpenTruncate, 0600, h), 0) << path;
    ASSERT_EQ(fs::Write(h, bytes.data(), bytes.size()), 0) << path;
    ASSERT_EQ(fs::Close(h), 0);
}

void MakeFolder(const std::string& path) { ASSERT_EQ(fs::MakeDirectory(path, 0700), 0) << path; }

// The names in a folder.
std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    fs::DirectoryStream stream;
    // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; if the open
    // fails, Next stops the loop and the set comes back with whatever was read, possibly nothing.
    EXPECT_EQ(stream.Open(folder), 0) << folder;
    fs::DirEntry e;
    bool end = false;
    while (stream.Next(e, end) == 0 && !end) names.insert(e.name);
    return names;
}

TEST(RecoveryNames, OnlyTheNamesTheWorkflowsGiveAreRecognised) {
    struct Case {
        const char* rule;
        std::function<bool(const std::string&)> test;
        std::string name;
        bool expected;
    };
    // The lambdas give each predicate the same std::function shape; IsPartOf is bound to the id
    // "AB12CD34".
    const auto wipe = [](const std::string& n) { return IsWipeName(n); };
    const auto temp = [](const std::string& n) { return IsTempFolderName(n); };
    const auto part = [](const std::string& n) { return IsPartOf(n, "AB12CD34"); };
    const auto markerTemp = [](const std::string& n) { return IsMarkerTempName(n); };
    const auto ini = [](const std::string& n) { return IsDesktopIni(n); };
    // Per the rows, a part name is the id alone or the id plus a dot and one or more digits
    // ("AB12CD34.012" passes, "AB12CD34." and "AB12CD34.1a" fail), and a temp folder name is
    // "KOVA" plus exactly four upper-case letters or digits.
    const std::vector<Case> cases{
        {"wipe", wipe, "ABCDEF", true},
        {"wipe", wipe, "ABC.DEF", true},
        {"wipe", wipe, "+ABCDEFGH", true},
        {"wipe", wipe, "", false},
        {"wipe", wipe, "...", false},   // dots only: no name the overwrite gives
        {"wipe", wipe, "AB+C", false},  // "+" only first
        {"wipe", wipe, "Abc", false},   // a user's name with small letters
        {"wipe", wipe, "AB1", false},   // digits are never given
        {"temp", temp, "KOVAAB12", true},
        {"temp", temp, "KOVAab12", false},
        {"temp", temp, "KOVAAB1", false},
        {"temp", temp, "KOVAAB123", false},
        {"temp", temp, "kovaAB12", false},
        {"part", part, "AB12CD34", true},
        {"part", part, "AB12CD34.1", true},
        {"part", part, "AB12CD34.012", true},
        {"part", part, "AB12CD34.", false},
        {"part", part, "AB12CD34.1a", false},
        {"part", part, "AB12CD345", false},
        {"part", part, "AB12CD34.txt", false},
        {"part", part, "AB12CD3", false},
        {"marker temp", markerTemp, ".desktop.ini.AB12CD34.tmp", true},
        {"marker temp", markerTemp, ".desktop.ini.ab12cd34.tmp", false},
        {"marker temp", markerTemp, ".desktop.ini.AB12CD3.tmp", false},
        {"marker temp", markerTemp, ".desktop.ini.AB12CD34.tmpx", false},
        {"marker temp", markerTemp, "desktop.ini.AB12CD34.tmp", false},
        {"desktop.ini", ini, "desktop.ini", true},
        {"desktop.ini", ini, "Desktop.INI", true},
        {"desktop.ini", ini, "desktop.ini.bak", false},
        {"desktop.ini", ini, "desktop.in", false},
    };
    // The rule label and the quoted name go into the failure text so a failing row can be found;
    // EXPECT lets every row run even after one fails.
    for (const Case& c : cases) EXPECT_EQ(c.test(c.name), c.expected) << c.rule << ": \"" << c.name << "\"";
}

class RecoveryFiles : public ::testing::Test {
protected:
    kova::test::ScratchDir scratch_;
};

TEST_F(RecoveryFiles, ACopyIsTheSameUnfinishedOrDifferent) {
    struct Case {
        std::string copy;
        std::string source;
        Match expected;
    };
    // Built with a count because a "\0" literal turned into std::string stops at the NUL and gives
    // an empty string.
    const std::string z(1, '\0');
    // Going by the rows, a copy is Unfinished when each byte equals the source's or is zero and it
    // is not longer than the source: "ab\0d\0\0" against "abcdef" matches at 0, 1 and 3 and is
    // zero elsewhere. Any other differing byte, or extra length, makes it Different.
    const std::vector<Case> cases{
        {"abcdef", "abcdef", Match::Same},
        {"", "", Match::Same},
        {"abc", "abcdef", Match::Unfinished},                   // a write that stopped
        {"", "abcdef", Match::Unfinished},                      // stopped before its first byte
        {"ab" + z + "d" + z + z, "abcdef", Match::Unfinished},  // zeros where nothing was written yet
        {z + z + z, "abc", Match::Unfinished},                  // an overwrite with zeros that stopped
        {"abX", "abcdef", Match::Different},
        {"abcdefg", "abcdef", Match::Different},  // longer than the source
        {"abcdeX", "abcdef", Match::Different},   // the last byte differs
    };
    const std::string path = scratch_ / "copy";
    for (const Case& c : cases) {
        WriteBytes(path, c.copy);
        // Each case is repeated with pieces of 1, 4 and 64 bytes, so the answer must not depend on
        // how the source is split: "abcdef" in 4-byte pieces arrives as 4 bytes and then 2.
        for (size_t piece : {size_t{1}, size_t{4}, size_t{64}}) {
            fs::NativeHandle h = fs::kInvalidHandle;
            // A new handle for each piece size makes every comparison read the copy from its first
            // byte.
            ASSERT_EQ(fs::Open(path, fs::kOpenRead, 0, h), 0);
            const Match got = CompareWith(h, c.source.size(), [&](const ByteSink& sink) {
                for (size_t at = 0; at < c.source.size(); at += piece) {
                    // The last piece is clipped to what is left: at 4 with a piece of 4 and a
                    // 6-byte source, n is 2.
                    const size_t n = std::min(piece, c.source.size() - at);
                    sink(reinterpret_cast<const uint8_t*>(c.source.data() + at), n);
                }
                return true;
            });
            // Closed before the next case's WriteBytes truncates and rewrites the same path.
            fs::Close(h);
            EXPECT_EQ(got, c.expected) << "copy of " << c.copy.size() << " bytes, source \"" << c.source
                                       << "\", pieces of " << piece;
        }
    }
    // A source that cannot be read to its end never matches.
    WriteBytes(path, "abc");
    fs::NativeHandle h = fs::kInvalidHandle;
    ASSERT_EQ(fs::Open(path, fs::kOpenRead, 0, h), 0);
    // All three bytes are delivered and they equal the copy, yet the callback reports false;
    // Different is expected, so a failed read decides the result by itself.
    const Match failed = CompareWith(h, 3, [](const ByteSink& sink) {
        sink(reinterpret_cast<const uint8_t*>("abc"), 3);
        return false;
    });
    fs::Close(h);
    EXPECT_EQ(failed, Match::Different);
}

// A source that runs `onLookup` the first time `rel` is asked for: a change
// made by someone else while the deletion walks the folder.
class SwappingSource : public CSource {
public:
    // Only a reference to inner is kept, so inner must outlive the wrapper; the test declares
    // `original` before `source` for that reason.
    SwappingSource(const CSource& inner, std::string rel, std::function<void()> onLookup)
        : m_Inner(inner), m_Rel(std::move(rel)), m_OnLookup(std::move(onLookup)) {}
    Kind Lookup(const std::string& rel) const override {
        // std::exchange takes out the callback and leaves nullptr before calling it, so it runs at
        // most once even when rel is looked up again.
        if (rel == m_Rel && m_OnLookup) std::exchange(m_OnLookup, nullptr)();
        // Forwarded after the callback, so the inner source already sees the changed tree.
        return m_Inner.Lookup(rel);
    }
    Match Compare(const std::string& rel, fs::NativeHandle file, const std::string& display) const override {
        return m_Inner.Compare(rel, file, display);
    }

private:
    const CSource& m_Inner;
    std::string m_Rel;
    // mutable because the const Lookup override has to clear it.
    mutable std::function<void()> m_OnLookup;
};

class CopyRemoval : public ::testing::Test {
protected:
    // Both roots get docs/old/a.txt "letter", docs/b.txt "bill" and top.txt "top": three files in
    // three folders. Each parent is made before its child, one level per call.
    void SetUp() override {
        original_ = scratch_ / "original";
        copy_ = scratch_ / "copy";
        for (const std::string& root : {original_, copy_}) {
            MakeFolder(root);
            MakeFolder(root + "/docs");
            MakeFolder(root + "/docs/old");
            WriteBytes(root + "/docs/old/a.txt", "letter");
            WriteBytes(root + "/docs/b.txt", "bill");
            WriteBytes(root + "/top.txt", "top");
        }
    }
    // The opened Directory is moved into the source; EXPECT is used because this function returns
    // a value.
    CFolderSource Original() const {
        fs::Directory dir;
        EXPECT_EQ(fs::OpenDirectory(original_, dir), 0);
        return CFolderSource(std::move(dir));
    }
    // The logged string IDs in order, so a test can compare them with the whole expected list.
    std::vector<int32_t> Ids() const {
        std::vector<int32_t> ids;
        for (const auto& a : result_.actions) ids.push_back(a.stringId);
        return ids;
    }

    // Declaration order matters: members are initialised in that order, places_ reads
    // scratch_.str(), and remover_ takes places_ and log_.
    kova::test::ScratchDir scratch_;
    std::string original_;
    std::string copy_;
    RecoveryPlaces places_{scratch_.str(), ""};
    RecoveryLog log_;
    CopyRemover remover_{places_, log_};
    KOVA::RecoveryResult result_;
};

TEST_F(CopyRemoval, OnlyWhatTheSourceHoldsWithTheSameBytesGoesAndFoldersGoWhenEmptied) {
    // Worked through: top.txt and docs/old/a.txt match and go (deleted 2). docs/old is then empty
    // and goes too. b.txt now differs and new.txt has no source, so both stay with docs. extra
    // stays although it is empty, because the source holds no "extra".
    WriteBytes(copy_ + "/docs/b.txt", "BILL");  // changed since the copy
    WriteBytes(copy_ + "/docs/new.txt", "new");
    MakeFolder(copy_ + "/extra");
    const CFolderSource source = Original();
    const Copies copies = remover_.RemoveCopiesIn(copy_, source, CopyOptions{});
    result_ = log_.Take();
    EXPECT_EQ(copies.deleted, 2u);
    EXPECT_TRUE(copies.leftovers);
    EXPECT_FALSE(log_.AnyFailed());
    EXPECT_EQ(Entries(copy_), (std::set<std::string>{"docs", "extra"}));
    EXPECT_EQ(Entries(copy_ + "/docs"), (std::set<std::string>{"b.txt", "new.txt"}));
    // Exactly one action is logged and no failure.
    EXPECT_EQ(Ids(), std::vector<int32_t>{KOVA::IDS_RECOVERY_REMOVED_PLAIN_COPIES});
    // The source is never touched.
    EXPECT_EQ(Entries(original_ + "/docs"), (std::set<std::string>{"b.txt", "old"}));
}

TEST_F(CopyRemoval, AFolderSwappedForALinkDuringTheWalkLeadsNowhere) {
    KOVA_SKIP_WITHOUT_SYMLINKS();
    // Once "docs" is entered (its names listed, none of them looked at yet),
    // "docs/old" becomes a link to the original's folder of the same content.
    const CFolderSource original = Original();
    // The callback fires when "docs" is looked up: it moves the real docs/old to scratch/moved-old
    // and puts a link to the original's docs/old in its place.
    const SwappingSource source(original, "docs", [&] {
        ASSERT_EQ(fs::Rename(copy_ + "/docs/old", scratch_ / "moved-old", true), 0);
        ASSERT_EQ(fs::MakeSymlink(original_ + "/docs/old", copy_ + "/docs/old"), 0);
    });
    // The result is not inspected; only what remains on disk is checked.
    remover_.RemoveCopiesIn(copy_, source, CopyOptions{});
    // a.txt behind the link has the same bytes as the copy had, so its survival shows that the
    // walk did not go through the link.
    EXPECT_EQ(Entries(original_ + "/docs/old"), (std::set<std::string>{"a.txt"}))
        << "nothing behind the link is deleted";
    fs::FileStatus link;
    ASSERT_EQ(fs::Stat(copy_ + "/docs/old", link), 0);
    EXPECT_EQ(link.type, fs::FileType::Symlink) << "the link itself stays";
    // The moved real folder lies outside the walked tree and keeps its file.
    EXPECT_EQ(Entries(scratch_ / "moved-old"), (std::set<std::string>{"a.txt"}));
}

TEST_F(CopyRemoval, AFolderThatIsNotTheOneTheJournalRecordedIsLeftWhole) {
    // The status of the folder at copy_ is taken before it is renamed away and a new folder is
    // made at the same path holding a matching top.txt. So the folder now at copy_ is another
    // folder than the one in `recorded`, and nothing in it is deleted.
    fs::FileStatus recorded;
    ASSERT_EQ(fs::Stat(copy_, recorded), 0);
    ASSERT_EQ(fs::Rename(copy_, scratch_ / "recorded", true), 0);
    MakeFolder(copy_);
    WriteBytes(copy_ + "/top.txt", "top");  // the same bytes, in another folder
    const CFolderSource source = Original();
    const Copies copies = remover_.RemoveCopiesIn(copy_, source, CopyOptions{}, &recorded);
    result_ = log_.Take();
    EXPECT_TRUE(copies.leftovers);
    EXPECT_EQ(copies.deleted, 0u);
    EXPECT_EQ(Entries(copy_), (std::set<std::string>{"top.txt"}));
    // The one logged action is a failure whose first argument names copy_.
    ASSERT_EQ(result_.actions.size(), 1u);
    EXPECT_EQ(result_.actions[0].stringId, KOVA::IDS_RECOVERY_FAILED);
    EXPECT_TRUE(result_.actions[0].failure);
    ASSERT_FALSE(result_.actions[0].arguments.empty());
    EXPECT_EQ(result_.actions[0].arguments[0].text, copy_);

    // The recorded folder itself is emptied.
    RecoveryLog log;
    CopyRemover remover(places_, log);
    // A rename keeps the folder the same object, so the recorded status matches at its new path:
    // a.txt, b.txt and top.txt all go (3), the folders empty out, and nothing is left over.
    const Copies recordedCopies = remover.RemoveCopiesIn(scratch_ / "recorded", source, CopyOptions{}, &recorded);
    EXPECT_EQ(recordedCopies.deleted, 3u);
    EXPECT_FALSE(recordedCopies.leftovers);
    // The recorded folder itself still exists, because Entries can open it; only its contents are
    // gone.
    EXPECT_TRUE(Entries(scratch_ / "recorded").empty());
}

}  // namespace
