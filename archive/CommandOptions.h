// One archive command as the command parser reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TOLMLibV2 {

enum CommandKind : int {
    COMMAND_NONE = 0,
    COMMAND_CREATE = 1,   // "A"
    COMMAND_EXTRACT = 2,  // "E"
};

struct CommandOptions {
    std::wstring m_strCommandText;       // the whole command line
    std::vector<std::wstring> m_tokens;  // as the tokenizer split it
    int m_nCommand = COMMAND_NONE;
    std::wstring m_strArchivePath;                            // first positional token
    std::wstring m_strPassword;                               // "P"
    std::wstring m_strComment;                                // "C"
    std::vector<std::wstring> m_items;                        // further positional tokens (create)
    int m_nAlgorithm = 2;                                     // "ET": 2 AES, 4 Blowfish, 6 Camellia
    int m_nChainMode = 2;                                     // "ECM": 2 CBC
    int m_nKeyLength = 16;                                    // "EKL", bytes
    int m_nBlockLength = 16;                                  // "EBL", bytes
    int m_bCompress = 0;                                      // "ECOMP"
    std::wstring m_strDestination;                            // "EDIR"
    int m_bOverwriteCheckExisting = 1;                        // "AO"
    int m_bOverwriteCompareTimes = 0;                         // "AO"
    int m_bOwnFolder = 1;                                     // "EDO"
    int m_bSmartFolder = 0;                                   // "EDO"
    std::vector<std::vector<uint8_t>> m_passwordLessHolders;  // "U" with create
    int m_bUseMachineIdentity = 0;                            // "U" with extract

    CommandOptions() = default;
    CommandOptions(const CommandOptions&) = default;
    CommandOptions& operator=(const CommandOptions&) = default;
    CommandOptions(CommandOptions&&) = default;
    CommandOptions& operator=(CommandOptions&&) = default;
    // The command text, its tokens and the password are overwritten before
    // their memory is given back.
    ~CommandOptions() { Reset(); }

    // Restores every default and empties all strings and lists, wiping the
    // texts that may hold the password.
    void Reset();
};

}  // namespace TOLMLibV2
