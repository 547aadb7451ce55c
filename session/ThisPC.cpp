/*
 * Gives this PC its password-less identity: the KOVA ID read through CKOVAUniqueInformation, an
 * entry pairing it with the OS display name and host name, and a one-entry membership check built
 * on IsPasswordLessPC.
 */
#include "session/ThisPC.h"

#include "core/UniqueInformation.h"
#include "platform/MachineInfo.h"

namespace KOVA {

std::string ThisKovaID() {
    std::string id;
    CKOVAUniqueInformation().GetKovaID(id);
    return id;
}

CKOVASettingPasswordLessData ThisPCEntry() {
    return {ThisKovaID(), CKOVAUniqueInformation::GetOsDisplayName(), kova::platform::HostName()};
}

bool IsEntryOf(const CKOVASettingPasswordLessData& entry, const std::string& kovaId) {
    CKOVASettingDataV2 one;
    one.m_PasswordLess.push_back(entry);
    // IsPasswordLessPC works on a whole settings object, so the entry is wrapped alone in a fresh
    // CKOVASettingDataV2 and checked there.
    return IsPasswordLessPC(one, kovaId);
}

}  // namespace KOVA
