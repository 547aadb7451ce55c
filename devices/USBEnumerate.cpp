/*
 * Picks a device database or sysfs as the source for both enumerators, turns raw device strings
 * into escaped text, and answers mount-point questions for a tree node.
 */
#include "devices/USBEnumerate.h"

#include <algorithm>
#include <cstdio>

#include "devices/UsbDatabase.h"
#include "platform/TextCodec.h"

namespace KOVA {

std::shared_ptr<IUsbDatabase> DeviceSources::Database() const {
    if (database) return database;
    // Only the real /sys root gets the system database. A fake sysfs root without a database gets
    // null and is read through sysfs.
    return sysfsRoot == "/sys" ? SystemUsbDatabase() : nullptr;
}

void CUSBEnumerate::Enumerate(std::vector<CUSBEnumerateData>& out) const {
    const auto database = m_Sources.Database();
    if (!database) return EnumerateSysfs(m_Sources, m_nMask, out);
    std::vector<CUSBEnumerateExData> devices;
    // false asks the walk not to build trees; each extended record is then cut down to its base
    // part and moved out.
    WalkUsbDatabase(*database, m_nMask, false, devices);
    out.clear();
    for (auto& device : devices) out.push_back(std::move(static_cast<CUSBEnumerateData&>(device)));
}

void CUSBEnumerateEx::Enumerate(std::vector<CUSBEnumerateExData>& out) const {
    const auto database = m_Sources.Database();
    if (!database) return EnumerateSysfsEx(m_Sources, m_nMask, out);
    WalkUsbDatabase(*database, m_nMask, true, out);
}

std::string CleanDeviceText(std::string_view raw) {
    constexpr size_t kLimit = 255;
    if (raw.size() > kLimit) raw = raw.substr(0, kLimit);
    std::string out;
    out.reserve(raw.size());
    char escaped[8];
    for (size_t i = 0; i < raw.size();) {
        char32_t code = 0;
        const size_t length = kova::platform::DecodeUtf8At(raw, i, code);
        // Invalid UTF-8, C0 controls, DEL and C1 controls are written as \xNN per byte. Example:
        // 0x07 becomes "\x07" and a stray 0xFF becomes "\xFF".
        if (length == 0 || code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F)) {
            // One byte at a time, so that nothing of the raw text is lost.
            const size_t n = length == 0 ? 1 : length;
            for (size_t k = 0; k < n; ++k) {
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(raw[i + k]));
                out += escaped;
            }
            i += n;
            continue;
        }
        if (code == '\\') {
            out += "\\\\";
        } else {
            out.append(raw.substr(i, length));
        }
        i += length;
    }
    return out;
}

const std::string& CUSBEnumerateExTreeData::MountPoint() const {
    static const std::string none;
    return m_MountPoints.empty() ? none : m_MountPoints.front();
}

bool CUSBEnumerateExTreeData::IsMountedAt(std::string_view mountPoint) const {
    // An empty query never matches, even though MountPoint() returns "" for an unmounted node.
    return !mountPoint.empty() &&
           std::find(m_MountPoints.begin(), m_MountPoints.end(), mountPoint) != m_MountPoints.end();
}

}  // namespace KOVA
