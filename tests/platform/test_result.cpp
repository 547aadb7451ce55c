// The failure report of the library floors: a value or the system error with
// its path, and never a failure that reads as success.
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/Result.h"

namespace pf = kova::platform;

namespace {

pf::Result<std::string> ReadName(bool fail) {
    if (fail) return pf::MakeError(ENOENT, "/media/stick/KOVA.dat");
    return std::string("KOVA");
}

TEST(Result, AFailureCarriesItsSystemErrorAndPathAndNeverReadsAsSuccess) {
    const pf::Result<std::string> good = ReadName(false);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), "KOVA");

    const pf::Result<std::string> bad = ReadName(true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(bad.error().Code(), ENOENT);
    EXPECT_EQ(bad.error().path, "/media/stick/KOVA.dat");
    const std::string text = bad.error().Text();
    EXPECT_EQ(text.rfind("/media/stick/KOVA.dat: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("/media/stick/KOVA.dat: ").size()) << "the system's text follows";

    struct Case {
        int code;
        bool ok;
        int reported;
    };
    // A failure recorded with code 0 (errno cleared meanwhile) still fails.
    for (const Case& c : {Case{0, true, 0}, Case{EACCES, false, EACCES}, Case{ESTALE, false, ESTALE}}) {
        const pf::Result<> r = pf::FromCode(c.code, "/x");
        EXPECT_EQ(r.ok(), c.ok) << c.code;
        if (!r.ok()) {
            EXPECT_EQ(r.error().Code(), c.reported);
        }
    }
    EXPECT_EQ(pf::MakeError(0, "/x").Code(), EIO);
    EXPECT_EQ(pf::MakeError(0).Text(), std::error_code(EIO, std::generic_category()).message());
}

}  // namespace
