#include "archive/Notify.h"

#include "archive/JobFailures.h"
#include "platform/Clock.h"

namespace TOLMLibV2 {

namespace {

bool IsThrottled(NotifyEvent event) { return event == NOTIFY_CREATE_PROGRESS || event == NOTIFY_EXTRACT_PROGRESS; }

bool IsCancellable(NotifyEvent event) {
    return event != NOTIFY_CREATE_END && event != NOTIFY_EXTRACT_END && event != NOTIFY_EXTRACT_OVERWRITE;
}

}  // namespace

CProgressThrottle& CProgressThrottle::Process() {
    static CProgressThrottle throttle;
    return throttle;
}

const CSemaphoreValue<CProgressThrottle::Slot>* CProgressThrottle::SlotFor(NotifyEvent event) const {
    if (event == NOTIFY_CREATE_PROGRESS) return &m_createProgress;
    if (event == NOTIFY_EXTRACT_PROGRESS) return &m_extractProgress;
    return nullptr;
}

CSemaphoreValue<CProgressThrottle::Slot>* CProgressThrottle::SlotFor(NotifyEvent event) {
    if (event == NOTIFY_CREATE_PROGRESS) return &m_createProgress;
    if (event == NOTIFY_EXTRACT_PROGRESS) return &m_extractProgress;
    return nullptr;
}

bool CProgressThrottle::IsDue(NotifyEvent event, uint32_t now) const {
    const auto* slot = SlotFor(event);
    if (slot == nullptr) return true;
    const Slot last = slot->Get();
    return !last.bSent || now < last.nTick || now - last.nTick > kIntervalMs;
}

void CProgressThrottle::MarkSent(NotifyEvent event, uint32_t now) {
    if (auto* slot = SlotFor(event)) slot->Set(Slot{true, now});
}

CNotifySender::CNotifySender()
    : m_pTarget(CGlobalVariables::Instance().m_notifyWindow.Get()),
      m_nMessage(CGlobalVariables::Instance().m_notifyMessage.Get()),
      m_throttle(CProgressThrottle::Process()),
      m_ticks(&kova::platform::TickCountMs) {}

CNotifySender::CNotifySender(INotifyTarget* target, unsigned message, CProgressThrottle& throttle, TickSource ticks)
    : m_pTarget(target), m_nMessage(message), m_throttle(throttle), m_ticks(std::move(ticks)) {
    if (!m_ticks) m_ticks = &kova::platform::TickCountMs;
}

intptr_t CNotifySender::Send(NotifyEvent event, void* record) {
    if (m_pTarget == nullptr || !m_pTarget->IsAlive()) return 0;
    const bool throttled = IsThrottled(event);
    uint32_t now = 0;
    if (throttled) {
        now = m_ticks();
        if (!m_throttle.IsDue(event, now)) return 0;
    }
    const intptr_t reply = m_pTarget->Send(m_nMessage, event, record);
    if (reply != 0 && IsCancellable(event)) throw EROOR_CANCEL;
    if (throttled) m_throttle.MarkSent(event, now);
    return reply;
}

OverwriteDecision CNotifySender::QueryOverwrite(OverwriteQueryInfo& info) {
    const intptr_t reply = Send(NOTIFY_EXTRACT_OVERWRITE, &info);
    switch (reply) {
    case OVERWRITE_THIS:
    case OVERWRITE_ALL:
    case SKIP_THIS:
    case SKIP_ALL:
        return static_cast<OverwriteDecision>(reply);
    default:
        throw EROOR_CANCEL;
    }
}

}  // namespace TOLMLibV2
