/*
 * Tests the archive command-line parser, its tokenizer and the helpers that build command lines.
 * Most tests are tables: each row pairs an input line with whether CtolmParseCommandW should
 * succeed and a lambda that turns default CommandOptions into the expected result. RunCases first
 * fills the options object from a different successful parse, so every row also checks that
 * parsing starts from the defaults and that a failed parse resets every field, the stored command
 * text and the tokens. The last tests cover the quote rules of TokenizeCommandLine and check that
 * JoinCommandArguments and SplitCommandArguments give the same arguments back, which the parser
 * then reads correctly.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/CommandParser.h"

using namespace TOLMLibV2;

namespace {

// Used only for gtest messages. Each wide character outside printable ASCII 0x20..0x7E becomes
// '?', so L"a\tb" prints as "a?b" and a non-Latin path prints as question marks.
std::string Narrow(std::wstring_view text) {
    std::string out;
    for (wchar_t c : text) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

// Compares every parsed field (the command text and tokens are checked apart).
void ExpectSameFields(const CommandOptions& actual, const CommandOptions& expected, const std::wstring& line) {
    // Tags every failure below with the input line, so a failing field in a long table points to
    // its row.
    SCOPED_TRACE(Narrow(line));
    EXPECT_EQ(actual.m_nCommand, expected.m_nCommand);
    // Wide strings are compared with == inside EXPECT_TRUE, and the actual value is printed
    // through Narrow so the message stays ASCII.
    EXPECT_TRUE(actual.m_strArchivePath == expected.m_strArchivePath) << Narrow(actual.m_strArchivePath);
    EXPECT_TRUE(actual.m_strPassword == expected.m_strPassword) << Narrow(actual.m_strPassword);
    EXPECT_TRUE(actual.m_strComment == expected.m_strComment) << Narrow(actual.m_strComment);
    // On a mismatch only the item count is printed, not the items.
    EXPECT_TRUE(actual.m_items == expected.m_items) << actual.m_items.size() << " items";
    EXPECT_EQ(actual.m_nAlgorithm, expected.m_nAlgorithm);
    EXPECT_EQ(actual.m_nChainMode, expected.m_nChainMode);
    EXPECT_EQ(actual.m_nKeyLength, expected.m_nKeyLength);
    EXPECT_EQ(actual.m_nBlockLength, expected.m_nBlockLength);
    EXPECT_EQ(actual.m_bCompress, expected.m_bCompress);
    EXPECT_TRUE(actual.m_strDestination == expected.m_strDestination) << Narrow(actual.m_strDestination);
    EXPECT_EQ(actual.m_bOverwriteCheckExisting, expected.m_bOverwriteCheckExisting);
    EXPECT_EQ(actual.m_bOverwriteCompareTimes, expected.m_bOverwriteCompareTimes);
    EXPECT_EQ(actual.m_bOwnFolder, expected.m_bOwnFolder);
    EXPECT_EQ(actual.m_bSmartFolder, expected.m_bSmartFolder);
    // Holders are compared as whole lists of byte vectors, so their order and count both matter.
    EXPECT_EQ(actual.m_passwordLessHolders, expected.m_passwordLessHolders);
    EXPECT_EQ(actual.m_bUseMachineIdentity, expected.m_bUseMachineIdentity);
}

using Expect = std::function<void(CommandOptions&)>;

// One table row. When ok is false, expect is always kDefaults, because a failed parse must leave
// the options as a fresh object.
struct ParseCase {
    std::wstring line;
    bool ok;
    Expect expect;  // applied to default options to give the expected result
};

// A create command of a valid shape that a case extends.
const std::wstring kCreate = L"a -pk arc item";
// -edird is the EDIR switch with the value "d", and the only positional "arc" becomes the archive.
const std::wstring kExtract = L"e -edird arc";

// The fields kCreate must produce. Every other field keeps its default.
void Create(CommandOptions& o) {
    o.m_nCommand = COMMAND_CREATE;
    o.m_strPassword = L"k";
    o.m_strArchivePath = L"arc";
    o.m_items = {L"item"};
}
// The fields kExtract must produce. The overwrite and folder flags keep their defaults.
void Extract(CommandOptions& o) {
    o.m_nCommand = COMMAND_EXTRACT;
    o.m_strDestination = L"d";
    o.m_strArchivePath = L"arc";
}
// Applies Create first and then the row's extra changes, so a row's lambda only states what its
// appended switches alter. `more` is captured by value so that the returned Expect outlives the
// temporary passed in.
Expect CreateAnd(std::function<void(CommandOptions&)> more) {
    return [more](CommandOptions& o) {
        Create(o);
        more(o);
    };
}
// The same composition as CreateAnd, built on Extract.
Expect ExtractAnd(std::function<void(CommandOptions&)> more) {
    return [more](CommandOptions& o) {
        Extract(o);
        more(o);
    };
}
// Leaves the object as constructed. Every failing row uses it.
const Expect kDefaults = [](CommandOptions&) {};

// For each row, builds the expected options from a fresh object and then parses the row's line
// into an object already filled by another parse.
void RunCases(const std::vector<ParseCase>& cases) {
    for (const auto& c : cases) {
        CommandOptions expected;
        c.expect(expected);
        CommandOptions actual;
        // Start from a dirty object: every parse must begin from the defaults.
        ASSERT_TRUE(CtolmParseCommandW(L"a -etblowfish -ekl56 -ebl8 -ecomp -cnote -u0a -pold \"x\" y z", actual));
        // The row's line is parsed into the dirty object, not into a fresh one.
        const bool ok = CtolmParseCommandW(c.line.c_str(), actual);
        EXPECT_EQ(ok, c.ok) << Narrow(c.line);
        // Fields are compared on both outcomes, so a failing parse must also clear what the
        // earlier parse set, not merely return false.
        ExpectSameFields(actual, expected, c.line);
        if (ok) {
            // On success the line is stored verbatim and at least one token is kept.
            EXPECT_TRUE(actual.m_strCommandText == c.line);
            EXPECT_FALSE(actual.m_tokens.empty());
        } else {
            // On failure both the stored text and the tokens are cleared.
            EXPECT_TRUE(actual.m_strCommandText.empty());
            EXPECT_TRUE(actual.m_tokens.empty());
        }
    }
}

}  // namespace

// The command must be the first token. It is matched without case and as a whole word, so "ab" and
// "x" fail, and a leading switch or a quoted "a" is not a command. Empty and blank lines fail,
// while runs of spaces between tokens are ignored.
TEST(CommandParser, CommandWordIsMatchedWholeAndWithoutCase) {
    RunCases({
        {kCreate, true, Create},
        {L"A -pk arc item", true, Create},
        {L"e -edird arc", true, Extract},
        {L"E -edird arc", true, Extract},
        {L"x -pk arc item", false, kDefaults},
        {L"ab -pk arc item", false, kDefaults},
        {L"-pk a arc item", false, kDefaults},
        {L"\"a\" -pk arc item", false, kDefaults},
        {L"", false, kDefaults},
        {L"    ", false, kDefaults},
        {L"  a   -pk  arc   item  ", true, Create},
    });
}

// A null line returns false and still resets options left by an earlier successful parse.
TEST(CommandParser, NullCommandLineFailsAndResets) {
    // The first parse fills the object so that the reset after the null parse can be seen.
    CommandOptions o;
    ASSERT_TRUE(CtolmParseCommandW(kCreate.c_str(), o));
    EXPECT_FALSE(CtolmParseCommandW(nullptr, o));
    ExpectSameFields(o, CommandOptions{}, L"(null)");
}

// Lines are assembled the way a caller builds them with QuoteCommandArgument: a 32-character hex
// password, paths with spaces, and an item whose embedded quotes QuoteCommandArgument doubles and
// the parser turns back into single quotes.
TEST(CommandParser, ApplicationCommandLinesReadAsBuilt) {
    const std::wstring hash = L"0123456789ABCDEF0123456789ABCDEF";
    const std::wstring create = L"a -etAES -ekl32 -ebl16 -ecmCBC -p" + QuoteCommandArgument(hash) + L" " +
                                QuoteCommandArgument(L"E:\\KOVA folder\\data.arc") + L" " +
                                QuoteCommandArgument(L"E:\\KOVA folder\\my \"notes\".txt") + L" " +
                                QuoteCommandArgument(L"E:\\KOVA folder\\sub dir");
    // The destination is quoted directly after the EDIR switch name. -ao1 clears both overwrite
    // flags (see OverwriteRuleValues), and -edo0 clears both folder flags.
    const std::wstring extract = L"e -p" + QuoteCommandArgument(hash) + L" -edir" +
                                 QuoteCommandArgument(L"E:\\KOVA folder") + L" -ao1 -edo0 " +
                                 QuoteCommandArgument(L"E:\\KOVA folder\\data.arc");
    RunCases({
        {create, true,
         [&](CommandOptions& o) {
             o.m_nCommand = COMMAND_CREATE;
             // By these expectations AES maps to algorithm 2 and CBC to chain mode 2, which match
             // the defaults used in Create.
             o.m_nAlgorithm = 2;
             o.m_nKeyLength = 32;
             o.m_nBlockLength = 16;
             o.m_nChainMode = 2;
             o.m_strPassword = hash;
             o.m_strArchivePath = L"E:\\KOVA folder\\data.arc";
             // The archive is the first positional and every later one is an item. The doubled
             // quotes from QuoteCommandArgument are read back as single quotes.
             o.m_items = {L"E:\\KOVA folder\\my \"notes\".txt", L"E:\\KOVA folder\\sub dir"};
         }},
        {extract, true,
         [&](CommandOptions& o) {
             o.m_nCommand = COMMAND_EXTRACT;
             o.m_strPassword = hash;
             o.m_strDestination = L"E:\\KOVA folder";
             o.m_bOverwriteCheckExisting = 0;
             o.m_bOverwriteCompareTimes = 0;
             o.m_bOwnFolder = 0;
             o.m_bSmartFolder = 0;
             o.m_strArchivePath = L"E:\\KOVA folder\\data.arc";
         }},
    });
}

// A switch name matches as a case-insensitive prefix of the token after '-', and the rest of the
// token is its value. Named values such as algorithms are matched whole and without case, so an
// empty, unknown or longer name ("AESX") fails the parse.
TEST(CommandParser, SwitchNamesArePrefixesTriedInTableOrder) {
    RunCases({
        {kCreate + L" -ETaes", true, Create},
        {kCreate + L" -etAES", true, Create},
        {kCreate + L" -etDES", false, kDefaults},
        {kCreate + L" -et", false, kDefaults},
        {kCreate + L" -etAESX", false, kDefaults},
        {kCreate + L" -etBlowFish -ekl16 -ebl8", true, CreateAnd([](auto& o) {
             // Blowfish is algorithm 4 and needs an 8-byte block. The key length 16 is the
             // default.
             o.m_nAlgorithm = 4;
             o.m_nBlockLength = 8;
         })},
        {kCreate + L" -etcamellia -ekl32", true, CreateAnd([](auto& o) {
             // Camellia is algorithm 6 and accepts a 32-byte key.
             o.m_nAlgorithm = 6;
             o.m_nKeyLength = 32;
         })},
        {kCreate + L" -ecmcbc", true, Create},
        {kCreate + L" -ecmECB", false, kDefaults},
        {kCreate + L" -ecm", false, kDefaults},
        // "ECOMP" is not taken as "ECM" with the value "OMP".
        {kCreate + L" -ecomp", true, CreateAnd([](auto& o) { o.m_bCompress = 1; })},
        {kCreate + L" -ECOMPanything", true, CreateAnd([](auto& o) { o.m_bCompress = 1; })},
        // "EDO" is not taken for "EDIR" and the other way round.
        {kExtract + L" -edo0", true, ExtractAnd([](auto& o) { o.m_bOwnFolder = 0; })},
        {kExtract + L" -EDO1", true, Extract},
        {kExtract + L" -edo2", true, ExtractAnd([](auto& o) { o.m_bSmartFolder = 1; })},
        {kExtract + L" -edo3", false, kDefaults},
        {kExtract + L" -edo-1", false, kDefaults},
        // A destination that begins with digits sets only the destination.
        {L"e -edir0 arc", true,
         [](auto& o) {
             // The value "0" is taken as the destination text, and the own-folder flag keeps its
             // default.
             Extract(o);
             o.m_strDestination = L"0";
         }},
        {L"e -edir2\\out arc", true,
         [](auto& o) {
             // The digits and backslash stay part of the destination path.
             Extract(o);
             o.m_strDestination = L"2\\out";
         }},
        {L"e -edo arc", false, kDefaults},  // "EDO" with "" (0) and no destination
        {kCreate + L" -cA comment", true, CreateAnd([](auto& o) {
             // "-cA" is the C switch with the value "A".
             o.m_strComment = L"A";
             // The bare word after it is a positional, so it becomes a second item.
             o.m_items.push_back(L"comment");
         })},
        {kCreate + L" -comment", true, CreateAnd([](auto& o) { o.m_strComment = L"omment"; })},
        {kCreate + L" -x", false, kDefaults},
        {kCreate + L" -", false, kDefaults},
        {kExtract + L" -a", false, kDefaults},  // shorter than "AO"
        {kExtract + L" -e", false, kDefaults},
    });
}

// A switch that belongs to the other command fails the whole parse. -p is accepted by both
// commands.
TEST(CommandParser, SwitchesOfTheOtherCommandAreRefused) {
    RunCases({
        {kCreate + L" -ao1", false, kDefaults},
        {kCreate + L" -edirx", false, kDefaults},
        {kCreate + L" -edo0", false, kDefaults},
        {kExtract + L" -cnote", false, kDefaults},
        {kExtract + L" -etAES", false, kDefaults},
        {kExtract + L" -ecmCBC", false, kDefaults},
        {kExtract + L" -ekl16", false, kDefaults},
        {kExtract + L" -ebl16", false, kDefaults},
        {kExtract + L" -ecomp", false, kDefaults},
        {kExtract + L" -pk", true, ExtractAnd([](auto& o) { o.m_strPassword = L"k"; })},
    });
}

// -ao maps 0, 1 and 2 to the pair (check existing, compare times): 0 gives (1,0), 1 gives (0,0)
// and 2 gives (1,1). The number is read from leading digits, with an optional '+' and with quotes
// stripped. Values above 2 and negative values fail.
TEST(CommandParser, OverwriteRuleValues) {
    // Builds an extract expectation that sets both overwrite flags, for example rule(1, 1) for
    // -ao2.
    auto rule = [](int check, int compare) {
        return ExtractAnd([=](auto& o) {
            o.m_bOverwriteCheckExisting = check;
            o.m_bOverwriteCompareTimes = compare;
        });
    };
    RunCases({
        {kExtract + L" -ao0", true, rule(1, 0)},
        {kExtract + L" -ao1", true, rule(0, 0)},
        {kExtract + L" -AO2", true, rule(1, 1)},
        {kExtract + L" -ao3", false, kDefaults},
        {kExtract + L" -ao-1", false, kDefaults},
        {kExtract + L" -ao", true, rule(1, 0)},     // no digits read as 0
        {kExtract + L" -aoyes", true, rule(1, 0)},  // no digits read as 0
        {kExtract + L" -ao2x", true, rule(1, 1)},   // digits up to the first other character
        {kExtract + L" -ao+1", true, rule(0, 0)},
        {kExtract + L" -ao\"2\"", true, rule(1, 1)},  // quoted value
        {kExtract + L" -ao02", true, rule(1, 1)},
        {kExtract + L" -ao4294967297", false, kDefaults},  // saturates instead of wrapping to 1
        {kExtract + L" -ao2 -ao1", true, rule(0, 0)},      // the last one wins
    });
}

// Per these rows, the defaults are AES with a 16-byte key and a 16-byte block. AES takes key 16 or
// 32 with block 16 only. Blowfish needs block 8 with key 16, 32 or 56. Camellia takes key 16 or 32
// with block 16.
TEST(CommandParser, CipherCombinationsAreValidated) {
    struct Combination {
        const wchar_t* switches;
        bool ok;
        int algorithm, keyLength, blockLength;
    };
    const Combination combinations[] = {
        {L"", true, 2, 16, 16},
        {L"-ekl32", true, 2, 32, 16},
        {L"-ekl24", false, 0, 0, 0},
        {L"-ebl8", false, 0, 0, 0},
        {L"-ekl32 -ebl32", false, 0, 0, 0},
        {L"-etblowfish -ebl8", true, 4, 16, 8},
        {L"-etblowfish -ekl32 -ebl8", true, 4, 32, 8},
        {L"-etblowfish -ekl56 -ebl8", true, 4, 56, 8},
        {L"-etblowfish -ekl56", false, 0, 0, 0},
        {L"-etblowfish -ekl24 -ebl8", false, 0, 0, 0},
        {L"-etcamellia", true, 6, 16, 16},
        {L"-etcamellia -ekl32", true, 6, 32, 16},
        {L"-etcamellia -ekl56", false, 0, 0, 0},
        {L"-etcamellia -ebl8", false, 0, 0, 0},
        {L"-eklabc", false, 0, 0, 0},      // reads as 0
        {L"-ekl32bits", true, 2, 32, 16},  // digits up to the first other character
        {L"-ekl\"32\"", true, 2, 32, 16},
        {L"-ekl+32", true, 2, 32, 16},
        {L"-ekl4294967312", false, 0, 0, 0},  // would be 16 if it wrapped
        {L"-ekl99999999999999999999999999999999", false, 0, 0, 0},
        {L"-ekl32 -ekl16", true, 2, 16, 16},
        {L"-ekl-16", false, 0, 0, 0},
    };
    // Rows marked ok expect Create plus the row's three numbers. Every other row expects the
    // defaults.
    std::vector<ParseCase> cases;
    for (const auto& c : combinations) {
        Expect expect = kDefaults;
        if (c.ok) {
            // The row is captured by copy, because the lambda runs after the loop variable is
            // gone.
            expect = CreateAnd([c](auto& o) {
                o.m_nAlgorithm = c.algorithm;
                o.m_nKeyLength = c.keyLength;
                o.m_nBlockLength = c.blockLength;
            });
        }
        // The empty first row leaves a trailing space on the line, and that line still parses.
        cases.push_back({kCreate + L" " + c.switches, c.ok, expect});
    }
    RunCases(cases);
}

// Create needs an archive, at least one item, and either a non-empty password or at least one -u
// holder. "-u0011" gives one holder holding the bytes 0x00 and 0x11, with no password.
TEST(CommandParser, CreateNeedsArchiveItemsAndAPasswordOrHolder) {
    RunCases({
        {L"a -pk arc", false, kDefaults},      // password, no item
        {L"a arc item", false, kDefaults},     // items, neither password nor holder
        {L"a -p arc item", false, kDefaults},  // empty password
        {L"a -pk", false, kDefaults},          // no archive
        {L"a -u0011 arc item", true,
         [](auto& o) {
             o.m_nCommand = COMMAND_CREATE;
             o.m_strArchivePath = L"arc";
             o.m_items = {L"item"};
             o.m_passwordLessHolders = {{0x00, 0x11}};
         }},
        {L"a -pk arc i1 i2 i3", true,
         [](auto& o) {
             Create(o);
             o.m_items = {L"i1", L"i2", L"i3"};
         }},
    });
}

// Extract needs a non-empty destination and exactly one positional, the archive. A second
// positional fails the parse.
TEST(CommandParser, ExtractNeedsArchiveAndDestinationAndOnePositional) {
    RunCases({
        {L"e arc", false, kDefaults},
        {L"e -edird", false, kDefaults},
        {L"e -edir arc", false, kDefaults},
        {L"e -edird arc second", false, kDefaults},
        {L"e -edird -pk arc", true, ExtractAnd([](auto& o) { o.m_strPassword = L"k"; })},
    });
}

// For create, each -u is one holder given as pairs of hex digits in either case, kept in switch
// order. An odd digit count, a non-hex digit or an empty value fails. For extract, -u only sets
// the machine-identity flag, and its value is ignored.
TEST(CommandParser, HolderSwitch) {
    RunCases({
        {kCreate + L" -u00FF10", true, CreateAnd([](auto& o) {
             o.m_passwordLessHolders = {{0x00, 0xFF, 0x10}};
         })},
        {kCreate + L" -uAbCdeF", true, CreateAnd([](auto& o) {
             o.m_passwordLessHolders = {{0xAB, 0xCD, 0xEF}};
         })},
        {kCreate + L" -u01 -U0203", true, CreateAnd([](auto& o) {
             o.m_passwordLessHolders = {{0x01}, {0x02, 0x03}};
         })},
        {kCreate + L" -u\"a0\"", true, CreateAnd([](auto& o) { o.m_passwordLessHolders = {{0xA0}}; })},
        {kCreate + L" -u012", false, kDefaults},  // odd digit count
        {kCreate + L" -u0g", false, kDefaults},   // not a hexadecimal digit
        {kCreate + L" -u 00", false, kDefaults},  // the value is empty; "00" is an item
        {kCreate + L" -u", false, kDefaults},
        {kExtract + L" -u", true, ExtractAnd([](auto& o) { o.m_bUseMachineIdentity = 1; })},
        {kExtract + L" -uwhatever", true, ExtractAnd([](auto& o) { o.m_bUseMachineIdentity = 1; })},
    });
}

// A later copy of a switch overrides an earlier one. "-etcamellia -etaes" therefore ends as AES
// with default lengths, which equals Create.
TEST(CommandParser, RepeatedSwitchesKeepTheLastValue) {
    RunCases({
        {L"a -pfirst -psecond arc item", true,
         [](auto& o) {
             Create(o);
             o.m_strPassword = L"second";
         }},
        {kCreate + L" -cone -ctwo", true, CreateAnd([](auto& o) { o.m_strComment = L"two"; })},
        {kCreate + L" -etcamellia -etaes", true, Create},
        {L"e -edirone -edirtwo arc", true,
         [](auto& o) {
             Extract(o);
             o.m_strDestination = L"two";
         }},
        {kExtract + L" -edo0 -edo2", true, ExtractAnd([](auto& o) { o.m_bSmartFolder = 1; })},
    });
}

// Inside a quoted value a doubled quote stands for one literal quote, and a value is closed by a
// quote followed by a space or the end of the line. An unclosed quote fails the parse.
TEST(CommandParser, QuotedValuesAndPositionals) {
    RunCases({
        {L"a -p\"pa\"\"ss w\" arc item", true,
         [](auto& o) {
             Create(o);
             // The line -p"pa""ss w" loses its outer quotes, and "" becomes one quote, giving
             // pa"ss w.
             o.m_strPassword = L"pa\"ss w";
         }},
        {L"a -p\"a b\" \"my arc\" \"item one\"", true,
         [](auto& o) {
             Create(o);
             o.m_strPassword = L"a b";
             o.m_strArchivePath = L"my arc";
             o.m_items = {L"item one"};
         }},
        // An unterminated quoted value that is not at the end of the line.
        {L"a -p\"abc arc item", false, kDefaults},
        {L"e -edird arc -p\"ab c", false, kDefaults},
        // Not closed by a quote and a space, but the line ends with a quote.
        {L"e -edird arc -p\"ab\"c\"", true, ExtractAnd([](auto& o) { o.m_strPassword = L"ab\"c"; })},
        // A single quote character is not stripped.
        {L"a -p\" arc item", false, kDefaults},
        {L"a -p\"\" arc item", true,
         [](auto& o) {
             // The tokenizer reads -p"" as the token -p", and a lone quote is not stripped, so the
             // password is a single quote character.
             Create(o);
             o.m_strPassword = L"\"";
         }},
        {L"a -pk \"arc\" \"item\"", true, Create},
        {L"a -pk arc \"it\"\"em\"", true,
         [](auto& o) {
             // A quoted positional follows the same rules, so "it""em" gives it"em.
             Create(o);
             o.m_items = {L"it\"em"};
         }},
        {L"a -pk arc it\"\"em\"", true,
         [](auto& o) {
             // The quote rules also apply inside a token that starts unquoted: the doubled quote
             // becomes one, and the final quote at the end of the line is kept.
             Create(o);
             o.m_items = {L"it\"em\""};
         }},
        {L"a -cx\"y arc item\" -pk", false, kDefaults},  // "-cx"y arc item"" then "-pk" but no archive
    });
}

// Parses a line that sets every extract field, including the flags and a quoted destination, then
// checks that Reset returns all of them to the defaults and also clears the text and tokens.
TEST(CommandParser, ResetRestoresEveryDefault) {
    CommandOptions o;
    ASSERT_TRUE(CtolmParseCommandW(L"e -pk -edir\"d d\" -ao2 -edo0 -u arc", o));
    o.Reset();
    ExpectSameFields(o, CommandOptions{}, L"after Reset");
    EXPECT_TRUE(o.m_strCommandText.empty());
    EXPECT_TRUE(o.m_tokens.empty());
}

// TokenizeCommandLine returns nullopt when a quote is left unclosed. Otherwise each token keeps
// its outer quotes while doubled inner quotes collapse to one, so "x""y" becomes "x"y". Blank
// input gives an empty vector.
TEST(CommandTokenizer, QuoteRules) {
    using Tokens = std::vector<std::wstring>;
    struct Case {
        std::wstring line;
        // nullopt means the line is rejected. It is not the same as an empty token list.
        std::optional<Tokens> tokens;
    };
    const Case cases[] = {
        {L"", Tokens{}},
        {L"   ", Tokens{}},
        {L"a  b   c", Tokens{L"a", L"b", L"c"}},
        {L"  a ", Tokens{L"a"}},
        {L"\"x y\" z", Tokens{L"\"x y\"", L"z"}},
        {L"\"x y\"", Tokens{L"\"x y\""}},
        {L"\"x\"\"y\" z", Tokens{L"\"x\"y\"", L"z"}},
        {L"\"x y", std::nullopt},
        {L"\"ab\"cd ef", std::nullopt},
        {L"\"ab\"cd ef\"", Tokens{L"\"ab\"cd ef\""}},
        {L"-p\"\" x", Tokens{L"-p\"", L"x"}},
        {L"a\"b c\"d e", std::nullopt},
        {L"\"\"\"\"", Tokens{L"\"\""}},
        {L"\"\"", Tokens{L"\""}},
        {L"x\"", Tokens{L"x\""}},
        {L"\"a\"\" b\" c", Tokens{L"\"a\" b\"", L"c"}},  // the doubled quote does not close
        {L"\"a\"\"\" b", Tokens{L"\"a\"\"", L"b"}},      // a closing quote after a doubled one
        {L"-p\"a b\"  -q", Tokens{L"-p\"a b\"", L"-q"}},
        {L"x \"y", std::nullopt},
        {L"a\"\"b", std::nullopt},  // the first quote opens; the second alone does not close
        {L"a\"\"b\" c", Tokens{L"a\"b\"", L"c"}},
    };
    // The optionals are compared whole, so an empty vector and nullopt count as different.
    for (const auto& c : cases) {
        EXPECT_EQ(TokenizeCommandLine(c.line), c.tokens) << Narrow(c.line);
    }
}

// Always wraps the value in quotes and doubles each inner quote, so an empty value becomes two
// quotes and a lone quote becomes four.
TEST(CommandLineBuilding, QuoteDoublesInnerQuotes) {
    EXPECT_EQ(QuoteCommandArgument(L""), L"\"\"");
    EXPECT_EQ(QuoteCommandArgument(L"a b"), L"\"a b\"");
    EXPECT_EQ(QuoteCommandArgument(L"a\"b"), L"\"a\"\"b\"");
    EXPECT_EQ(QuoteCommandArgument(L"\""), L"\"\"\"\"");
}

// A switch value is quoted right after the switch name only when it holds a space or a quote. A
// positional with a space is quoted as a whole.
TEST(CommandLineBuilding, JoinWritesSwitchValuesQuotedOnlyWhenNeeded) {
    EXPECT_EQ(JoinCommandArguments({L"e", L"-ppa\"ss w", L"-edirC:\\out", L"my arc"}),
              std::wstring(L"e -p\"pa\"\"ss w\" -edirC:\\out \"my arc\""));
    // A bare switch name with no value is written as it is.
    EXPECT_EQ(JoinCommandArguments({L"a", L"-p", L"arc"}), std::wstring(L"a -p arc"));
    // An empty positional cannot be written, so the join returns nullopt.
    EXPECT_EQ(JoinCommandArguments({L"a", L"-pk", L""}), std::nullopt);
}

// Round-trips awkward values made of quotes, spaces, leading or trailing blanks, non-ASCII text
// and a leading dash.
TEST(CommandLineBuilding, SplitOfJoinGivesTheArgumentsBack) {
    const std::wstring values[] = {
        L"",
        L" ",
        L"  ",
        L"a b",
        L"\"",
        L"\"\"",
        L"\"\"\"",
        L"a\"",
        L"\"a",
        L"a\"b",
        L"\" \"",
        L"pa\"ss w",
        L"trailing\"",
        L"trailing\"\"",
        L"  lead",
        L"x  y",
        L"\"\" x",
        L"a\"\" b\"",
        L"\xE6\x97\xA5 \x65E5\x672C",
        L"-dash",
        L"end \"",
        L"\" start",
        L"plain",
    };
    for (const auto& v : values) {
        SCOPED_TRACE(Narrow(v));
        // As a switch value.
        const std::vector<std::wstring> asSwitch = {L"e", L"-p" + v, L"-edir" + v, L"-ao2", L"arc"};
        const auto line = JoinCommandArguments(asSwitch);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(SplitCommandArguments(*line), asSwitch) << Narrow(*line);
        CommandOptions o;
        // An empty value would leave the destination empty, which extract refuses, so for that
        // value only the split is checked.
        if (!v.empty()) {
            ASSERT_TRUE(CtolmParseCommandW(line->c_str(), o)) << Narrow(*line);
            EXPECT_TRUE(o.m_strPassword == v);
            EXPECT_TRUE(o.m_strDestination == v);
            EXPECT_TRUE(o.m_strArchivePath == L"arc");
        }
        // As a positional argument.
        if (v.empty() || v.front() == L'-') continue;
        // The value appears as the archive and again as the last item.
        const std::vector<std::wstring> asItem = {L"a", L"-pk", v, L"x", v};
        const auto itemLine = JoinCommandArguments(asItem);
        ASSERT_TRUE(itemLine.has_value());
        EXPECT_EQ(SplitCommandArguments(*itemLine), asItem) << Narrow(*itemLine);
        // The object is reused from the switch check. The parse must reset it first.
        ASSERT_TRUE(CtolmParseCommandW(itemLine->c_str(), o)) << Narrow(*itemLine);
        EXPECT_TRUE(o.m_strArchivePath == v);
        EXPECT_EQ(o.m_items, (std::vector<std::wstring>{L"x", v}));
    }
}
