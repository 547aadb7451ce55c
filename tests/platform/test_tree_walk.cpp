// The checked tree walk: order of the visits, links never followed, a
// replaced folder refused, failures reported with code and path, skipping
// and cancelling.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Directory.h"
#include "platform/FileSystem.h"
#include "platform/TreeWalk.h"
#include "support/PosixFiles.h"
#include "support/ScratchDir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace pf = kova::platform;

namespace {

// Creates a new file holding `text`; a fatal assertion returns only from this helper.
void MakeFile(const std::string& path, const std::string& text = "x") {
    pf::NativeHandle h = pf::kInvalidHandle;
    ASSERT_EQ(pf::Open(path, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, 0600, h), 0) << path;
    ASSERT_EQ(pf::Write(h, text.data(), text.size()), 0);
    ASSERT_EQ(pf::Close(h), 0);
}

void MakeFolder(const std::string& path) { ASSERT_EQ(pf::MakeDirectory(path, 0700), 0) << path; }

// Gives the label used in visit lines; "?" covers a value outside the four cases.
const char* VisitName(pf::WalkVisit v) {
    switch (v) {
    case pf::WalkVisit::Entry:
        return "entry";
    case pf::WalkVisit::FolderBefore:
        return "before";
    case pf::WalkVisit::FolderAfter:
        return "after";
    case pf::WalkVisit::Failure:
        return "failure";
    }
    return "?";
}

// Every visit as "<visit> <relative>", in the walk's order.
// The entries are copies: their handles are gone by the end of the walk.
std::vector<std::string> WalkAll(pf::TreeWalk& walk, std::vector<pf::WalkEntry>* entries = nullptr) {
    std::vector<std::string> out;
    pf::WalkEntry e;
    // One WalkEntry is reused for every call, and push_back stores a copy of it.
    while (walk.Next(e)) {
        out.push_back(std::string(VisitName(e.visit)) + " " + e.relative);
        if (entries != nullptr) entries->push_back(e);
    }
    return out;
}

// When the visit is missing the EXPECT fails and visits.size() comes back, so any comparison made
// with that value means nothing.
size_t IndexOf(const std::vector<std::string>& visits, const std::string& visit) {
    const auto it = std::find(visits.begin(), visits.end(), visit);
    EXPECT_NE(it, visits.end()) << visit;
    return static_cast<size_t>(it - visits.begin());
}

// Builds tree/a/deep/d.txt, tree/a/one.txt, an empty tree/b and tree/top.txt; every walk opens
// "tree" relative to base_.
class TreeWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree_ = scratch_ / "tree";
        MakeFolder(tree_);
        MakeFolder(tree_ + "/a");
        MakeFolder(tree_ + "/a/deep");
        MakeFile(tree_ + "/a/deep/d.txt");
        MakeFile(tree_ + "/a/one.txt");
        MakeFolder(tree_ + "/b");
        MakeFile(tree_ + "/top.txt");
        // base_ is the scratch folder, not the tree, which is why walks pass "tree" as a name.
        ASSERT_EQ(pf::OpenDirectory(scratch_.str(), base_), 0);
    }

    // Members are destroyed in reverse order, so base_ closes before the scratch folder goes away.
    kova::test::ScratchDir scratch_;
    std::string tree_;
    pf::Directory base_;
};

TEST_F(TreeWalkTest, EveryFolderIsVisitedBeforeAndAfterItsEntriesWithTheirOwnStatus) {
    pf::TreeWalk walk;
    ASSERT_EQ(walk.Open(base_, "tree"), 0);
    std::vector<std::string> visits;
    pf::WalkEntry e;
    while (walk.Next(e)) {
        visits.push_back(std::string(VisitName(e.visit)) + " " + e.relative);
        // `relative` leaves out the root's own name, so path is the root path plus "/" plus
        // relative.
        EXPECT_EQ(e.path, tree_ + "/" + e.relative);
        // Depth counts path parts: "a" has no slash and depth 1, and "a/deep/d.txt" has two
        // slashes and depth 3.
        EXPECT_EQ(e.depth, static_cast<size_t>(std::count(e.relative.begin(), e.relative.end(), '/') + 1));
        ASSERT_NE(e.parent, nullptr);
        pf::FileStatus byPath;
        ASSERT_EQ(pf::Stat(e.path, byPath), 0) << e.path;
        EXPECT_TRUE(pf::SameFile(byPath, e.status)) << e.path;
        // The parent handle is the folder holding the entry.
        pf::FileStatus viaParent;
        // StatAt with the entry's name through `parent` finding the same file shows that parent is
        // the folder holding the entry.
        ASSERT_EQ(pf::StatAt(*e.parent, e.name, viaParent), 0) << e.path;
        EXPECT_TRUE(pf::SameFile(viaParent, e.status)) << e.path;
        // The tree holds only files and folders, so an Entry visit must be a regular file.
        if (e.visit == pf::WalkVisit::Entry) {
            EXPECT_EQ(e.status.type, pf::FileType::Regular) << e.path;
            EXPECT_EQ(e.folder, nullptr);
        } else {
            EXPECT_EQ(e.status.type, pf::FileType::Directory) << e.path;
            // Both folder visits, before and after, carry an open handle to the folder itself.
            ASSERT_NE(e.folder, nullptr);
            pf::FileStatus opened;
            ASSERT_EQ(pf::StatDirectory(*e.folder, opened), 0);
            EXPECT_TRUE(pf::SameFile(opened, e.status)) << e.path;
        }
    }
    // Three folders visited twice each plus three files gives nine visits.
    const std::vector<std::string> expected{"before a",     "before a/deep",   "entry a/deep/d.txt",
                                            "after a/deep", "entry a/one.txt", "after a",
                                            "before b",     "after b",         "entry top.txt"};
    // Visits are compared as multisets because the order among siblings is not fixed; the nesting
    // order is checked below.
    EXPECT_EQ(std::multiset<std::string>(visits.begin(), visits.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
    // Pre-order and post-order around each folder's own entries.
    for (const auto& [folder, inner] : std::vector<std::pair<std::string, std::string>>{
             {"a", "a/deep"}, {"a", "a/one.txt"}, {"a/deep", "a/deep/d.txt"}, {"a", "a/deep/d.txt"}}) {
        // Inner names ending in .txt are files with an entry visit, and the others are folders
        // with a before visit.
        const std::string innerVisit =
            std::string(inner.find(".txt") != std::string::npos ? "entry " : "before ") + inner;
        EXPECT_LT(IndexOf(visits, "before " + folder), IndexOf(visits, innerVisit)) << inner;
        EXPECT_GT(IndexOf(visits, "after " + folder), IndexOf(visits, innerVisit)) << inner;
    }
}

TEST_F(TreeWalkTest, ALinkIsHandedOutAsItselfAndNeverEntered) {
    KOVA_SKIP_WITHOUT_SYMLINKS();
    const std::string outside = scratch_ / "outside";
    MakeFolder(outside);
    MakeFile(outside + "/secret.txt");
    // A folder link inside b points out of the tree, and a file link at the top points to the
    // outside file.
    ASSERT_EQ(pf::MakeSymlink(outside, tree_ + "/b/link"), 0);
    ASSERT_EQ(pf::MakeSymlink(outside + "/secret.txt", tree_ + "/filelink"), 0);
    pf::TreeWalk walk;
    ASSERT_EQ(walk.Open(base_, "tree"), 0);
    std::vector<pf::WalkEntry> entries;
    const std::vector<std::string> visits = WalkAll(walk, &entries);
    for (const auto& e : entries) {
        // Every path under the outside folder contains "secret", so any such path means a link was
        // followed.
        EXPECT_EQ(e.path.find("secret"), std::string::npos) << "followed into " << e.path;
        if (e.name == "link" || e.name == "filelink") {
            // Even the link to a folder is handed out as an Entry with Symlink status, never as a
            // FolderBefore.
            EXPECT_EQ(e.visit, pf::WalkVisit::Entry) << e.relative;
            EXPECT_EQ(e.status.type, pf::FileType::Symlink) << e.relative;
        }
    }
    // These calls are made only for IndexOf's EXPECT that each visit exists.
    IndexOf(visits, "entry b/link");
    IndexOf(visits, "entry filelink");

    // A root that is itself a link is refused.
    ASSERT_EQ(pf::MakeSymlink(tree_, scratch_ / "rootlink"), 0);
    pf::TreeWalk viaLink;
    // Opening a root that is a link fails, and Next then hands out nothing.
    EXPECT_NE(viaLink.Open(base_, "rootlink"), 0);
    pf::WalkEntry e;
    EXPECT_FALSE(viaLink.Next(e));
}

TEST_F(TreeWalkTest, ARootReplacedAfterTheCallerFoundItIsRefused) {
    pf::FileStatus found;
    ASSERT_EQ(pf::Stat(tree_, found), 0);
    {
        pf::TreeWalk walk;
        // Passing &found asks Open to accept the root only when it is the same file as this
        // status.
        EXPECT_EQ(walk.Open(base_, "tree", &found), 0) << "the folder the caller found";
        EXPECT_FALSE(WalkAll(walk).empty());
    }
    // Replaced by another folder of the same name.
    ASSERT_EQ(pf::Rename(tree_, scratch_ / "moved", true), 0);
    MakeFolder(tree_);
    MakeFile(tree_ + "/planted.txt");
    pf::TreeWalk walk;
    // The name now leads to a different folder than `found`, so Open gives ESTALE.
    EXPECT_EQ(walk.Open(base_, "tree", &found), ESTALE);
    pf::WalkEntry e;
    EXPECT_FALSE(walk.Next(e)) << "nothing of the other folder is handed out";
    EXPECT_FALSE(walk.Root().IsOpen());

    // The same check one level down: a folder stat'ed, then swapped before it is opened.
    pf::Directory tree;
    // "moved" is the original tree, so its "a" is the folder that is stat'ed and then swapped.
    ASSERT_EQ(pf::OpenDirectory(scratch_ / "moved", tree), 0);
    pf::FileStatus a;
    ASSERT_EQ(pf::StatAt(tree, "a", a), 0);
    ASSERT_EQ(pf::Rename(scratch_ / "moved/a", scratch_ / "moved/a-old", true), 0);
    MakeFolder(scratch_ / "moved/a");
    pf::Directory child;
    // OpenChild given the old a's status refuses the new folder and leaves child closed.
    EXPECT_EQ(pf::walk_detail::OpenChild(tree, "a", a, child), ESTALE);
    EXPECT_FALSE(child.IsOpen());
    EXPECT_EQ(pf::OpenFolderChecked(tree, "a", &a, child), ESTALE);
    // a-old is the folder whose status was taken, so opening it by that name succeeds.
    EXPECT_EQ(pf::OpenFolderChecked(tree, "a-old", &a, child), 0);
}

TEST_F(TreeWalkTest, AnEntryGoneAfterTheListingIsAFailureWithCodeAndPathAndTheWalkGoesOn) {
    pf::TreeWalk walk;
    ASSERT_EQ(walk.Open(base_, "tree"), 0);
    pf::WalkEntry e;
    std::vector<pf::WalkEntry> failures;
    std::vector<std::string> seen;
    bool removed = false;
    while (walk.Next(e)) {
        if (!removed && e.visit == pf::WalkVisit::FolderBefore && e.relative == "a") {
            // Both of a's entries are listed already; one goes before it is reached.
            ASSERT_EQ(pf::RemoveFileAt(*e.folder, "one.txt"), 0);
            removed = true;
        }
        // A Failure visit still carries the relative path, full path and error of the entry that
        // vanished.
        if (e.visit == pf::WalkVisit::Failure) failures.push_back(e);
        seen.push_back(e.relative);
    }
    ASSERT_TRUE(removed);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].relative, "a/one.txt");
    EXPECT_EQ(failures[0].path, tree_ + "/a/one.txt");
    EXPECT_EQ(failures[0].error, ENOENT);
    // After the failure the walk goes on into a/deep and on to top.txt.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "a/deep/d.txt"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "top.txt"), seen.end());
}

TEST_F(TreeWalkTest, EntriesRemovedThroughTheWalkLeaveNothingBehind) {
    // What a deletion does: files as they come, folders after their entries.
    pf::TreeWalk walk;
    ASSERT_EQ(walk.Open(base_, "tree"), 0);
    pf::WalkEntry e;
    while (walk.Next(e)) {
        ASSERT_NE(e.visit, pf::WalkVisit::Failure) << e.path << " " << e.error;
        if (e.visit == pf::WalkVisit::Entry) {
            // Files are removed by name through their parent folder's handle.
            EXPECT_EQ(pf::RemoveFileAt(*e.parent, e.name), 0) << e.path;
        } else if (e.visit == pf::WalkVisit::FolderAfter) {
            // A FolderAfter visit comes only after all of the folder's entries, so the folder is
            // already empty here; removing at FolderBefore would meet a folder that still has
            // entries.
            EXPECT_EQ(pf::RemoveDirectoryAt(*e.parent, e.name), 0) << e.path;
        }
    }
    // The root itself gets no visit, so it is left in place and must be empty.
    EXPECT_TRUE(std::filesystem::is_empty(kova::test::FsPath(tree_)));
}

TEST_F(TreeWalkTest, ASkippedFolderHasNeitherEntriesNorAfterVisit) {
    struct Case {
        std::string skip;
        std::vector<std::string> absent;
        std::vector<std::string> present;
    };
    const std::vector<Case> cases{
        {"a", {"before a/deep", "entry a/one.txt", "entry a/deep/d.txt", "after a"}, {"before b", "entry top.txt"}},
        {"a/deep", {"entry a/deep/d.txt", "after a/deep"}, {"entry a/one.txt", "after a", "after b"}},
        {"b", {"after b"}, {"after a", "entry top.txt"}},
    };
    for (const Case& c : cases) {
        pf::TreeWalk walk;
        ASSERT_EQ(walk.Open(base_, "tree"), 0);
        std::vector<std::string> visits;
        pf::WalkEntry e;
        while (walk.Next(e)) {
            visits.push_back(std::string(VisitName(e.visit)) + " " + e.relative);
            // Skip takes effect only on the FolderBefore just handed out.
            if (e.visit == pf::WalkVisit::FolderBefore && e.relative == c.skip) walk.Skip();
            // Skip after anything but a FolderBefore changes nothing.
            if (e.visit == pf::WalkVisit::Entry) walk.Skip();
        }
        // The before visit of a skipped folder is still handed out.
        EXPECT_NE(std::find(visits.begin(), visits.end(), "before " + c.skip), visits.end()) << c.skip;
        for (const auto& v : c.absent)
            EXPECT_EQ(std::find(visits.begin(), visits.end(), v), visits.end()) << c.skip << ": " << v;
        for (const auto& v : c.present)
            EXPECT_NE(std::find(visits.begin(), visits.end(), v), visits.end()) << c.skip << ": " << v;
    }
}

TEST_F(TreeWalkTest, ACancelledWalkHandsOutNothingMore) {
    // A stopAfter of 0 cancels before the first visit.
    for (size_t stopAfter : {size_t{0}, size_t{1}, size_t{4}}) {
        // By the check asked before each entry.
        pf::TreeWalk checked;
        ASSERT_EQ(checked.Open(base_, "tree"), 0);
        size_t handedOut = 0;
        // The check runs before each entry: with stopAfter 1, the first call sees 0 >= 1 false and
        // hands out one visit, and the second sees 1 >= 1 and stops.
        checked.SetCancelCheck([&] { return handedOut >= stopAfter; });
        pf::WalkEntry e;
        while (checked.Next(e)) ++handedOut;
        EXPECT_EQ(handedOut, stopAfter);
        EXPECT_TRUE(checked.Cancelled());
        // Once cancelled, later calls keep returning false.
        EXPECT_FALSE(checked.Next(e));

        // By Cancel between two entries.
        pf::TreeWalk direct;
        ASSERT_EQ(direct.Open(base_, "tree"), 0);
        handedOut = 0;
        // For 0 the walk is cancelled before any Next call.
        if (stopAfter == 0) direct.Cancel();
        while (direct.Next(e)) {
            // Cancel follows right after the stopAfter-th visit, so exactly that many are counted.
            if (++handedOut == stopAfter) direct.Cancel();
        }
        EXPECT_EQ(handedOut, stopAfter);
        EXPECT_TRUE(direct.Cancelled());
    }
    // A walk left to its end is not cancelled.
    pf::TreeWalk whole;
    ASSERT_EQ(whole.Open(base_, "tree"), 0);
    // All nine visits from the fixture tree.
    EXPECT_EQ(WalkAll(whole).size(), 9u);
    EXPECT_FALSE(whole.Cancelled());
}

#ifndef _WIN32
// The walk of `tree` by a user who may not read `locked`: its failure line
// and the visits after it, as "<visit> <relative> <error>" lines.
std::vector<std::string> WalkAsUserWithoutAccess(const std::string& scratch) {
    std::vector<std::string> lines;
    // The lambda opens the scratch folder and the tree itself, so it can run as it is inside the
    // child process; an open failure yields an empty list.
    const auto walkToLines = [&scratch]() {
        std::vector<std::string> out;
        pf::Directory base;
        if (pf::OpenDirectory(scratch, base) != 0) return out;
        pf::TreeWalk walk;
        if (walk.Open(base, "tree") != 0) return out;
        pf::WalkEntry e;
        while (walk.Next(e))
            out.push_back(std::string(VisitName(e.visit)) + " " + e.relative + " " + std::to_string(e.error));
        return out;
    };
    // A non-root user already lacks access to the locked folder, so the walk runs directly.
    if (::geteuid() != 0) return walkToLines();
    // Root reads every folder: the walk runs in a child acting as another user.
    int fds[2];
    // A pipe failure returns no lines, which then fails the comparison with the expected set.
    if (::pipe(fds) != 0) return lines;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The group is dropped before the user, because once setuid has run the process can no
        // longer change its group; exit code 90 marks that this failed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        std::string text;
        for (const auto& l : walkToLines()) text += l + "\n";
        // _exit leaves the forked copy without running the test framework's exit handlers; 91
        // marks a short write.
        const bool ok = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(ok ? 0 : 91);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    // Reading stops at end of file, which arrives only because the parent closed its own write end
    // above and the child's end closes when it exits.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that failed to switch users or to write fails the test here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Every line the child writes ends in '\n', so splitting on it yields all lines.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}
#endif

TEST_F(TreeWalkTest, AFolderThatCannotBeOpenedIsAFailureInPlaceOfItsVisits) {
    KOVA_SKIP_WITHOUT_POSIX_MODES();
#ifndef _WIN32
    // Readable by everyone but `a/deep`.
    for (const std::string rel : {"", "/tree", "/tree/a", "/tree/b"})
        ASSERT_EQ(::chmod((scratch_.str() + rel).c_str(), 0755), 0) << rel;
    for (const std::string rel : {"/tree/a/one.txt", "/tree/top.txt"})
        ASSERT_EQ(::chmod((scratch_.str() + rel).c_str(), 0644), 0) << rel;
    // With mode 0000, opening a/deep fails with EACCES for any user but root.
    ASSERT_EQ(::chmod((tree_ + "/a/deep").c_str(), 0000), 0);
    const std::vector<std::string> lines = WalkAsUserWithoutAccess(scratch_.str());
    ::chmod((tree_ + "/a/deep").c_str(), 0700);
    ::chmod(scratch_.str().c_str(), 0700);
    const std::multiset<std::string> got(lines.begin(), lines.end());
    // a/deep shows up only as a failure, with no before, entry or after visits, while every other
    // visit carries error 0.
    const std::multiset<std::string> expected{"before a 0",        "failure a/deep " + std::to_string(EACCES),
                                              "entry a/one.txt 0", "after a 0",
                                              "before b 0",        "after b 0",
                                              "entry top.txt 0"};
    EXPECT_EQ(got, expected);
#endif
}

}  // namespace
