/*
 * Turns one archive command line into CommandOptions. TokenizeCommandLine splits the line at
 * spaces but keeps quoted runs together. Parse takes the command from the first token, sends each
 * minus-prefixed token through FindSwitch and ApplySwitch, stores the other tokens as archive path
 * and items, and ends with Validate. CtolmParseCommandW resets the options before parsing and
 * again after a failure, so the caller gets either a complete command or the defaults.
 * JoinCommandArguments and SplitCommandArguments use the same switch table and quoting rules to
 * build a line from argv-style arguments and to split it back.
 */
#include "archive/CommandParser.h"

#include <climits>
#include <cstddef>

#include "archive/KeyMaterial.h"
#include "platform/Secret.h"

namespace TOLMLibV2 {

namespace {

constexpr wchar_t kSpace = L' ';
constexpr wchar_t kQuote = L'"';

// Only a to z are raised, so switch and command names compare case-insensitively without the
// locale; every other character, including non-ASCII letters, must match exactly.
wchar_t AsciiUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - (L'a' - L'A')) : c; }

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

// Decimal text to int the way the C library's wide-string-to-integer
// conversion reads it: leading white space, an optional sign, then digits up
// to the first other character; no digits read as 0. Values beyond the int
// range saturate. Independent of the locale.
int ReadNumber(std::wstring_view text) {
    // White space here is the space plus tab through carriage return (tab, line feed, vertical
    // tab, form feed, carriage return).
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        // Clamping at INT_MAX + 1 keeps the long long from overflowing on long digit runs and
        // still lets "-2147483648" become INT_MIN after negation; "99999999999" stops at
        // 2147483648 and returns INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Gives the value 0 to 15 of one hex digit in either case, or -1 for any other character, which
// makes the holder value malformed.
int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Internal switch numbers; there is no switch 6.
enum SwitchId : int {
    SWITCH_AO = 1,
    SWITCH_P = 2,
    SWITCH_C = 3,
    SWITCH_ET = 4,
    SWITCH_ECM = 5,
    SWITCH_EKL = 7,
    SWITCH_EBL = 8,
    SWITCH_EDIR = 9,
    SWITCH_EDO = 10,
    SWITCH_ECOMP = 11,
    SWITCH_U = 12,
};

// withCreate and withExtract say which command accepts the switch; ApplySwitch refuses a switch
// that is not allowed for the current command.
struct SwitchEntry {
    std::wstring_view name;
    SwitchId id;
    bool withCreate;
    bool withExtract;
};

// Table order matters: the first name that matches the start of the token is
// taken ("EDIR" is tried before "EDO", "ECM" before "ECOMP").
constexpr SwitchEntry kSwitches[] = {
    {L"AO", SWITCH_AO, false, true},       {L"P", SWITCH_P, true, true},        {L"C", SWITCH_C, true, false},
    {L"ET", SWITCH_ET, true, false},       {L"ECM", SWITCH_ECM, true, false},   {L"EKL", SWITCH_EKL, true, false},
    {L"EBL", SWITCH_EBL, true, false},     {L"EDIR", SWITCH_EDIR, false, true}, {L"EDO", SWITCH_EDO, false, true},
    {L"ECOMP", SWITCH_ECOMP, true, false}, {L"U", SWITCH_U, true, true},
};

// `text` is the token after its minus sign.
const SwitchEntry* FindSwitch(std::wstring_view text) {
    for (const auto& entry : kSwitches) {
        // Matches by prefix, and the rest of the token is the value: "-etAES" finds ET with value
        // "AES", and "-pword" finds P with value "word".
        if (text.size() >= entry.name.size() && EqualsIgnoreCase(text.substr(0, entry.name.size()), entry.name)) {
            return &entry;
        }
    }
    return nullptr;
}

// Returns false when the switch is not allowed with the command or its value is not accepted;
// Parse then refuses the whole line. The value is taken by value so strings can be moved into the
// options.
bool ApplySwitch(const SwitchEntry& entry, std::wstring value, CommandOptions& out) {
    const bool create = out.m_nCommand == COMMAND_CREATE;
    if (create ? !entry.withCreate : !entry.withExtract) return false;
    switch (entry.id) {
    case SWITCH_AO:
        // 0 checks existing files (the default), 1 skips the check, 2 checks and also compares
        // times. Non-numeric text reads as 0, so "-aoxyz" acts like "-ao0".
        switch (ReadNumber(value)) {
        case 0:
            out.m_bOverwriteCheckExisting = 1;
            out.m_bOverwriteCompareTimes = 0;
            return true;
        case 1:
            out.m_bOverwriteCheckExisting = 0;
            out.m_bOverwriteCompareTimes = 0;
            return true;
        case 2:
            out.m_bOverwriteCheckExisting = 1;
            out.m_bOverwriteCompareTimes = 1;
            return true;
        default:
            return false;
        }
    case SWITCH_P:
        // As in Reset, the earlier password is passed to ClearSecret before being replaced, so a
        // repeated -p does not simply drop the first value.
        kova::platform::ClearSecret(out.m_strPassword);
        out.m_strPassword = std::move(value);
        return true;
    case SWITCH_C:
        out.m_strComment = std::move(value);
        return true;
    case SWITCH_ET:
        // The numbers stored are the CipherAlgorithm values: AES 2, Blowfish 4, Camellia 6.
        if (EqualsIgnoreCase(value, L"AES"))
            out.m_nAlgorithm = 2;
        else if (EqualsIgnoreCase(value, L"BLOWFISH"))
            out.m_nAlgorithm = 4;
        else if (EqualsIgnoreCase(value, L"CAMELLIA"))
            out.m_nAlgorithm = 6;
        else
            return false;
        return true;
    case SWITCH_ECM:
        // CBC is the only mode accepted here, so the chain mode stays 2 whatever is written.
        if (!EqualsIgnoreCase(value, L"CBC")) return false;
        out.m_nChainMode = 2;
        return true;
    case SWITCH_EKL:
        // Any number is stored, even 0 or a negative one; the range is checked later in Validate
        // through IsValidCipherCombination.
        out.m_nKeyLength = ReadNumber(value);
        return true;
    case SWITCH_EBL:
        out.m_nBlockLength = ReadNumber(value);
        return true;
    case SWITCH_EDIR:
        out.m_strDestination = std::move(value);
        return true;
    case SWITCH_EDO:
        // 0 turns both folder options off, 1 is the default (own folder only), 2 turns on both own
        // and smart folder.
        switch (ReadNumber(value)) {
        case 0:
            out.m_bOwnFolder = 0;
            out.m_bSmartFolder = 0;
            return true;
        case 1:
            out.m_bOwnFolder = 1;
            out.m_bSmartFolder = 0;
            return true;
        case 2:
            out.m_bOwnFolder = 1;
            out.m_bSmartFolder = 1;
            return true;
        default:
            return false;
        }
    case SWITCH_ECOMP:
        // Any text after the name is ignored: "-ecompxyz" still turns compression on.
        out.m_bCompress = 1;
        return true;
    case SWITCH_U: {
        // With extract, U only sets the machine identity flag and its value is ignored. With
        // create, each -u adds one holder, so several switches give several holders.
        if (!create) {
            out.m_bUseMachineIdentity = 1;
            return true;
        }
        // An empty value names no holder and is refused like a malformed one.
        if (value.empty() || value.size() % 2 != 0) return false;
        std::vector<uint8_t> holder;
        holder.reserve(value.size() / 2);
        for (size_t i = 0; i < value.size(); i += 2) {
            const int high = HexDigit(value[i]);
            const int low = HexDigit(value[i + 1]);
            if (high < 0 || low < 0) return false;
            // Each pair of hex digits gives one byte, high digit first: "0aFF" becomes 0x0A, 0xFF.
            holder.push_back(static_cast<uint8_t>(high * 16 + low));
        }
        out.m_passwordLessHolders.push_back(std::move(holder));
        return true;
    }
    }
    // Reached only if an id had no case above.
    return false;
}

// Create needs an archive path, at least one item, an accepted cipher combination, and a password
// or at least one holder. Extract needs an archive path and a destination (-edir). Any other
// command fails.
bool Validate(const CommandOptions& o) {
    if (o.m_nCommand == COMMAND_CREATE) {
        return !o.m_strArchivePath.empty() && !o.m_items.empty() &&
               IsValidCipherCombination(o.m_nAlgorithm, o.m_nChainMode, o.m_nKeyLength, o.m_nBlockLength) &&
               (!o.m_strPassword.empty() || !o.m_passwordLessHolders.empty());
    }
    if (o.m_nCommand == COMMAND_EXTRACT) {
        return !o.m_strArchivePath.empty() && !o.m_strDestination.empty();
    }
    return false;
}

bool Parse(std::wstring_view line, CommandOptions& out) {
    // The text is stored before tokenizing, so Reset can wipe this copy even when parsing fails;
    // the line may hold the password.
    out.m_strCommandText.assign(line);
    auto tokens = TokenizeCommandLine(line);
    if (!tokens) return false;
    out.m_tokens = std::move(*tokens);
    // A line that is empty or made only of spaces gives no tokens and is refused.
    if (out.m_tokens.empty()) return false;

    const std::wstring& command = out.m_tokens.front();
    if (EqualsIgnoreCase(command, L"A"))
        out.m_nCommand = COMMAND_CREATE;
    else if (EqualsIgnoreCase(command, L"E"))
        out.m_nCommand = COMMAND_EXTRACT;
    else
        return false;

    bool haveArchive = false;
    for (size_t t = 1; t < out.m_tokens.size(); ++t) {
        std::wstring_view token = out.m_tokens[t];
        // The tokenizer never returns an empty token, so front() always has a character. A quoted
        // positional such as "-x" in quotes starts with a double quote and stays positional.
        if (token.front() == L'-') {
            const SwitchEntry* entry = FindSwitch(token.substr(1));
            if (entry == nullptr) return false;
            // The value is whatever follows the switch name, with its outer quotes removed: -p"a
            // b" gives the password a b.
            if (!ApplySwitch(*entry, UnquoteCommandValue(token.substr(1 + entry->name.size())), out)) return false;
            continue;
        }
        std::wstring positional = UnquoteCommandValue(token);
        // The first positional token is the archive path; later ones become items for create,
        // while extract refuses any further positional token.
        if (!haveArchive) {
            out.m_strArchivePath = std::move(positional);
            haveArchive = true;
        } else if (out.m_nCommand == COMMAND_CREATE) {
            out.m_items.push_back(std::move(positional));
        } else {
            return false;
        }
    }
    return Validate(out);
}

// A value written inside quotes so that the tokenizer and the unquoting give
// it back. A value made only of double quotes needs its own form, because
// pair reduction would otherwise merge the outer quotes with the inner ones.
void AppendQuotedValue(std::wstring& line, std::wstring_view value) {
    // Traced: n quotes are written as 2n + 4, the tokenizer halves them to n + 2, and unquoting
    // strips two, giving n back. For n = 1, the two quotes written reduce to one, which is too
    // short to unquote. Normal quoting of a single quote would give four quotes, reduced to two,
    // then unquoted to an empty value.
    if (value.find_first_not_of(kQuote) == std::wstring_view::npos) {
        const size_t count = value.size();
        line.append(count == 1 ? 2 : 2 * count + 4, kQuote);
        return;
    }
    // For example, pa"ss w becomes "pa""ss w", the tokenizer reduces it to "pa"ss w", and
    // unquoting gives pa"ss w back.
    line += QuoteCommandArgument(value);
}

// Space and double quote are the only characters the tokenizer treats specially, so no other
// character needs quoting.
bool NeedsQuotes(std::wstring_view value) { return value.find_first_of(L" \"") != std::wstring_view::npos; }

}  // namespace

// The restored numbers match the member initializers of CommandOptions. Only the command text, the
// tokens and the password go through ClearSecret; the other strings are just cleared.
void CommandOptions::Reset() {
    kova::platform::ClearSecret(m_strCommandText);
    for (auto& token : m_tokens) kova::platform::ClearSecret(token);
    m_tokens.clear();
    m_nCommand = COMMAND_NONE;
    m_strArchivePath.clear();
    kova::platform::ClearSecret(m_strPassword);
    m_strComment.clear();
    m_items.clear();
    m_nAlgorithm = 2;
    m_nChainMode = 2;
    m_nKeyLength = 16;
    m_nBlockLength = 16;
    m_bCompress = 0;
    m_strDestination.clear();
    m_bOverwriteCheckExisting = 1;
    m_bOverwriteCompareTimes = 0;
    m_bOwnFolder = 1;
    m_bSmartFolder = 0;
    m_passwordLessHolders.clear();
    m_bUseMachineIdentity = 0;
}

std::optional<std::vector<std::wstring>> TokenizeCommandLine(std::wstring_view line) {
    std::vector<std::wstring> tokens;
    const size_t n = line.size();
    size_t pos = 0;
    while (pos < n) {
        // Each round starts at the next space. If the text up to that space holds a double quote,
        // the token instead extends to a double quote that is followed by a space.
        size_t space = line.find(kSpace, pos);
        if (space == std::wstring_view::npos) space = n;
        const size_t quote = line.substr(pos, space - pos).find(kQuote);
        size_t end = space;
        size_t next = space + 1;
        if (quote != std::wstring_view::npos) {
            // Search for a double quote followed by a space, skipping doubled quotes.
            size_t i = pos + quote + 1;
            bool closed = false;
            while (i < n) {
                if (line[i] != kQuote) {
                    ++i;
                } else if (i + 1 < n && line[i + 1] == kQuote) {
                    i += 2;
                } else if (i + 1 < n && line[i + 1] == kSpace) {
                    end = i + 1;
                    next = i + 2;
                    closed = true;
                    break;
                } else {
                    ++i;
                }
            }
            // If no closing quote and space is found, the line is accepted only when it ends with
            // a double quote, and the token runs to the end. `a -p"x y` fails, while `a -p"x y"`
            // gives the token -p"x y".
            if (!closed) {
                if (line.back() != kQuote) return std::nullopt;
                end = n;
                next = n;
            }
        }
        // Consecutive spaces give end == pos, so no empty token is added.
        if (end > pos) {
            std::wstring token;
            token.reserve(end - pos);
            for (size_t i = pos; i < end; ++i) {
                token.push_back(line[i]);
                // Pairs are reduced anywhere in the token, not only inside quotes: a""b becomes
                // a"b.
                if (line[i] == kQuote && i + 1 < end && line[i + 1] == kQuote) ++i;
            }
            tokens.push_back(std::move(token));
        }
        pos = next;
    }
    return tokens;
}

std::wstring UnquoteCommandValue(std::wstring_view value) {
    // Only one outer pair is removed; a lone double quote is returned as it is.
    if (value.size() >= 2 && value.front() == kQuote && value.back() == kQuote) {
        return std::wstring(value.substr(1, value.size() - 2));
    }
    return std::wstring(value);
}

// For example, a"b becomes "a""b".
std::wstring QuoteCommandArgument(std::wstring_view text) {
    std::wstring quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back(kQuote);
    for (wchar_t c : text) {
        quoted.push_back(c);
        if (c == kQuote) quoted.push_back(kQuote);
    }
    quoted.push_back(kQuote);
    return quoted;
}

std::optional<std::wstring> JoinCommandArguments(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (size_t a = 0; a < arguments.size(); ++a) {
        std::wstring_view argument = arguments[a];
        if (a > 0) line.push_back(kSpace);
        // The name part is copied as written, keeping its case. For an unknown name, nameEnd is 1
        // and everything after the minus sign is treated as the value, the same way
        // SplitCommandArguments cuts it.
        if (!argument.empty() && argument.front() == L'-') {
            const SwitchEntry* entry = FindSwitch(argument.substr(1));
            const size_t nameEnd = 1 + (entry != nullptr ? entry->name.size() : 0);
            line.append(argument.substr(0, nameEnd));
            const std::wstring_view value = argument.substr(nameEnd);
            if (NeedsQuotes(value))
                AppendQuotedValue(line, value);
            else
                line.append(value);
            continue;
        }
        // An empty positional argument would produce no token the tokenizer keeps, so it could not
        // be given back.
        if (argument.empty()) return std::nullopt;
        if (NeedsQuotes(argument))
            AppendQuotedValue(line, argument);
        else
            line.append(argument);
    }
    return line;
}

std::optional<std::vector<std::wstring>> SplitCommandArguments(std::wstring_view line) {
    auto tokens = TokenizeCommandLine(line);
    if (!tokens) return std::nullopt;
    std::vector<std::wstring> arguments;
    arguments.reserve(tokens->size());
    for (std::wstring_view token : *tokens) {
        // The split point matches the one JoinCommandArguments used, so each switch name and
        // unquoted value come back as one argument.
        if (token.front() == L'-') {
            const SwitchEntry* entry = FindSwitch(token.substr(1));
            const size_t nameEnd = 1 + (entry != nullptr ? entry->name.size() : 0);
            arguments.push_back(std::wstring(token.substr(0, nameEnd)) + UnquoteCommandValue(token.substr(nameEnd)));
        } else {
            arguments.push_back(UnquoteCommandValue(token));
        }
    }
    return arguments;
}

bool CtolmParseCommandW(const wchar_t* commandLine, CommandOptions& out) {
    // The options are reset first, so nothing from an earlier command survives. The null line is
    // refused after that reset.
    out.Reset();
    if (commandLine == nullptr) return false;
    try {
        if (Parse(commandLine, out)) return true;
    } catch (...) {
        // Out of memory while copying the command: the command is refused.
    }
    out.Reset();
    return false;
}

}  // namespace TOLMLibV2
