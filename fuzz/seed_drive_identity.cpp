// Writes the drive identity fuzzer's seeds: an ID file and a drive record as
// the programs write them.
#include <fstream>
#include <string>

#include "core/DriveIdentity.h"
#include "core/DriveRecord.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    std::ofstream(folder + "/seed0") << KOVA::FormatDriveId("0123456789abcdef0123456789abcdef");
    KOVA::DriveRecord record;
    record.runId = 1700000000;
    record.place = 2;
    record.folder = "/home/me/Desktop/KOVAフォルダ";
    record.device = 2049;
    record.inode = 131;
    record.driveId = "0123456789abcdef0123456789abcdef";
    record.volume = "1234-ABCD";
    std::ofstream(folder + "/seed1") << KOVA::FormatDriveRecord(record);
    return 0;
}
