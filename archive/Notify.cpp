/*
 * Jobs report through CNotifySender::Send. It drops events while the sink is not listening, and it
 * lets the two progress events through only when the throttle finds them due. It then hands the
 * record either to the built-in target sink, which forwards the raw pointer, or to a job's own
 * sink through Dispatch, which casts it to the typed record. A non-zero reply to a cancellable
 * event becomes a thrown ERROR_CANCEL. The process throttle keeps its last-sent ticks in
 * CSemaphoreValue slots that every job using it shares.
 */
#include "archive/Notify.h"

#include "archive/JobFailures.h"
#include "platform/Clock.h"

namespace TOLMLibV2 {

namespace {

bool IsThrottled(NotifyEvent event) { return event == NOTIFY_CREATE_PROGRESS || event == NOTIFY_EXTRACT_PROGRESS; }

bool IsCancellable(NotifyEvent event) {
    return event != NOTIFY_CREATE_END && event != NOTIFY_EXTRACT_END && event != NOTIFY_EXTRACT_OVERWRITE;
}

// Hands the event to the sink's method for its record type.
intptr_t Dispatch(IProgressSink& sink, NotifyEvent event, const void* record) {
    switch (event) {
    case NOTIFY_CREATE_BEGIN:
    case NOTIFY_CREATE_ITEM_BEGIN:
    case NOTIFY_CREATE_PROGRESS:
    case NOTIFY_CREATE_ITEM_END:
        return sink.OnCreateEvent(event, *static_cast<const CreateProgressInfo*>(record));
    case NOTIFY_EXTRACT_BEGIN:
    case NOTIFY_EXTRACT_ITEM_BEGIN:
    case NOTIFY_EXTRACT_PROGRESS:
    case NOTIFY_EXTRACT_ITEM_END:
        return sink.OnExtractEvent(event, *static_cast<const ExtractProgressInfo*>(record));
    case NOTIFY_CREATE_END:
    case NOTIFY_EXTRACT_END:
        sink.OnJobEnd(event, *static_cast<const JobEndInfo*>(record));
        return 0;
    case NOTIFY_EXTRACT_OVERWRITE:
        return sink.OnOverwriteQuery(*static_cast<const OverwriteQueryInfo*>(record));
    }
    return 0;
}

}  // namespace

CProgressThrottle& CProgressThrottle::Process() {
    // Created on first use; its slots persist across all jobs of the process.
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
    // The test is strictly more than kIntervalMs. After a send at tick 5000, a call at 6000 is not
    // due and one at 6001 is; a tick of 100 after a wrap is below 5000 and so is due at once.
    return !last.bSent || now < last.nTick || now - last.nTick > kIntervalMs;
}

void CProgressThrottle::MarkSent(NotifyEvent event, uint32_t now) {
    if (auto* slot = SlotFor(event)) slot->Set(Slot{true, now});
}

intptr_t CNotifyTargetSink::Forward(NotifyEvent event, const void* record) {
    if (!IsListening()) return 0;
    // The target's form has no const: the record is the job's and only read.
    return m_pTarget->Send(m_nMessage, event, const_cast<void*>(record));
}

intptr_t CNotifyTargetSink::OnCreateEvent(NotifyEvent event, const CreateProgressInfo& info) {
    return Forward(event, &info);
}

intptr_t CNotifyTargetSink::OnExtractEvent(NotifyEvent event, const ExtractProgressInfo& info) {
    return Forward(event, &info);
}

void CNotifyTargetSink::OnJobEnd(NotifyEvent event, const JobEndInfo& info) { Forward(event, &info); }

intptr_t CNotifyTargetSink::OnOverwriteQuery(const OverwriteQueryInfo& info) {
    return Forward(NOTIFY_EXTRACT_OVERWRITE, &info);
}

// Reads the registered window and message once, so a registration changed later does not reach
// this job.
CNotifySender::CNotifySender()
    : CNotifySender(CGlobalVariables::Instance().m_notifyWindow.Get(),
                    CGlobalVariables::Instance().m_notifyMessage.Get(), CProgressThrottle::Process(),
                    &kova::platform::TickCountMs) {}

CNotifySender::CNotifySender(INotifyTarget* target, unsigned message, CProgressThrottle& throttle, TickSource ticks)
    : m_targetSink(target, message), m_pSink(&m_targetSink), m_throttle(throttle), m_ticks(std::move(ticks)) {
    // An empty tick source falls back to the system tick count, since Send calls m_ticks without
    // checking it.
    if (!m_ticks) m_ticks = &kova::platform::TickCountMs;
}

CNotifySender::CNotifySender(IProgressSink* sink, CProgressThrottle& throttle, TickSource ticks)
    : m_pSink(sink), m_throttle(throttle), m_ticks(std::move(ticks)) {
    if (!m_ticks) m_ticks = &kova::platform::TickCountMs;
}

intptr_t CNotifySender::Send(NotifyEvent event, void* record) {
    if (m_pSink == nullptr || !m_pSink->IsListening()) return 0;
    const bool throttled = IsThrottled(event);
    uint32_t now = 0;
    if (throttled) {
        now = m_ticks();
        if (!m_throttle.IsDue(event, now)) return 0;
    }
    intptr_t reply = 0;
    // The target form forwards even a null record. A job's own sink gets nothing for a null
    // record, because Dispatch dereferences it.
    if (m_pSink == &m_targetSink) {
        reply = m_targetSink.Forward(event, record);
    } else if (record != nullptr) {
        reply = Dispatch(*m_pSink, event, record);
    }
    // The throw comes before MarkSent, so a cancelled progress event does not restart the
    // interval.
    if (reply != 0 && IsCancellable(event)) throw ERROR_CANCEL;
    if (throttled) m_throttle.MarkSent(event, now);
    return reply;
}

OverwriteDecision CNotifySender::QueryOverwrite(OverwriteQueryInfo& info) {
    const intptr_t reply = Send(NOTIFY_EXTRACT_OVERWRITE, &info);
    // Send does not cancel on this event, so the check is here: a 0 from a missing listener and a
    // reply of 5 both throw ERROR_CANCEL.
    switch (reply) {
    case OVERWRITE_THIS:
    case OVERWRITE_ALL:
    case SKIP_THIS:
    case SKIP_ALL:
        return static_cast<OverwriteDecision>(reply);
    default:
        throw ERROR_CANCEL;
    }
}

}  // namespace TOLMLibV2
