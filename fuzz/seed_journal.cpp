// Writes the journal fuzzer's seeds: the journals a lock, an unlock and a
// relocation write at their stages.
#include <fstream>
#include <string>

#include "workflows/Journal.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    int n = 0;
    auto write = [&](const KOVA::CJournal& journal) {
        std::ofstream(folder + "/seed" + std::to_string(n++)) << KOVA::FormatJournal(journal);
    };
    KOVA::CJournal lock;
    lock.kind = KOVA::JournalKind::LockUsb;
    lock.stage = KOVA::JournalStage::InUse;
    write(lock);
    KOVA::CJournal desktop;
    desktop.kind = KOVA::JournalKind::LockDesktop;
    desktop.stage = KOVA::JournalStage::Delete;
    desktop.wipe = true;
    desktop.name = "KOVAフォルダ";
    write(desktop);
    KOVA::CJournal unlock;
    unlock.kind = KOVA::JournalKind::UnlockUsb;
    unlock.stage = KOVA::JournalStage::Extract;
    write(unlock);
    return 0;
}
