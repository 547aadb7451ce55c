// What wakes the device monitor thread: a change of the USB or block devices,
// a change of the mount table, a scan asked for by another thread, or the
// request to stop. The system's own notices are used, never a timer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devices/USBEnumerate.h"

namespace KOVA {

class IDeviceEvents {
public:
    enum class Wake { Change, Stop };

    virtual ~IDeviceEvents() = default;
    // Blocks until something happened. Stop once RequestStop was called,
    // whatever else is pending; Change for anything else, with every notice
    // pending at that time consumed, so that one scan answers them all.
    virtual Wake Wait() = 0;
    // Both may be called from any thread and return at once.
    virtual void RequestChange() = 0;
    virtual void RequestStop() = 0;
    // What could not be watched ("udev: ...", "<mount table>: ..."); the
    // other sources still work.
    // Filled when the sources are opened, unchanged afterwards.
    virtual const std::vector<std::string>& Problems() const = 0;
    // The error that ended waiting (Wait then said Stop unasked); 0 if none.
    virtual int WaitError() const = 0;
};

// Listens to udev (usb and block, only for the system's own sysfs) and to
// the mount table of `sources`: poll() on /proc's mountinfo, inotify on the
// folder of a mount table that is a plain file. Null only when not even the
// wake-up channel could be made; `error` then holds the system error.
std::unique_ptr<IDeviceEvents> CreateDeviceEvents(const DeviceSources& sources, int& error);

}  // namespace KOVA
