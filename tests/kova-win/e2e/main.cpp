// kova-win as the end-to-end run under Wine starts it. Wine has no USB host
// controllers, so this program is kova-win itself with one thing put in:
// the USB devices are those of a recorded PC on which a stick is attached
// whose volume has drive letter K: (the run's stick folder). The drive is
// still taken from the program's own path, as kova-win takes it: started
// from any other letter this program refuses to run, like kova-win from a
// drive that is not on USB.
#include <windows.h>

#include <memory>
#include <utility>

#include "apps/kova-win/ProgramRun.h"
#include "platform/Volumes.h"
#include "support/RecordedUsbDatabase.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    kova::test::RecordedPc pc;
    kova::test::RecordedStick stick;
    stick.letters = {'K'};
    pc.AddStick(stick);
    auto database = std::make_shared<kova::test::CRecordedUsbDatabase>();
    database->Replace(pc.State());

    KOVA::SessionOptions options;
    options.programDrive = [] { return kova::platform::ProgramDriveRoot(); };
    options.devices.database = std::move(database);
    return kova::win::RunProgram(std::move(options));
}
