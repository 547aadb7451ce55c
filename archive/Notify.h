// Progress events from a running archive job to the registered notify target.
//
// Every event is one synchronous call: the registered message number, the
// event code and the address of a record that is valid only during the call.
// The reply of the target can cancel the job.
#pragma once

#include <cstdint>
#include <functional>

#include "archive/FileAttributes.h"
#include "archive/JobState.h"
#include "archive/SemaphoreValue.h"

namespace TOLMLibV2 {

// What a progress window is on this system: something that receives an event
// synchronously and answers it.
class INotifyTarget {
public:
    virtual ~INotifyTarget() = default;
    // Handles one event and returns the reply.
    virtual intptr_t Send(unsigned message, uintptr_t eventCode, void* record) = 0;
    // False once the target can no longer receive events.
    virtual bool IsAlive() const = 0;
};

// The message number the applications register for archive events.
inline constexpr unsigned NOTIFY_ARCHIVE_MESSAGE = 0x8003;

enum NotifyEvent : unsigned {
    NOTIFY_CREATE_BEGIN = 1,         // CreateProgressInfo
    NOTIFY_CREATE_ITEM_BEGIN = 3,    // CreateProgressInfo
    NOTIFY_CREATE_PROGRESS = 4,      // CreateProgressInfo, throttled
    NOTIFY_CREATE_ITEM_END = 5,      // CreateProgressInfo
    NOTIFY_CREATE_END = 2,           // JobEndInfo, reply ignored
    NOTIFY_EXTRACT_BEGIN = 11,       // ExtractProgressInfo
    NOTIFY_EXTRACT_ITEM_BEGIN = 13,  // ExtractProgressInfo
    NOTIFY_EXTRACT_PROGRESS = 14,    // ExtractProgressInfo, throttled
    NOTIFY_EXTRACT_ITEM_END = 15,    // ExtractProgressInfo
    NOTIFY_EXTRACT_OVERWRITE = 16,   // OverwriteQueryInfo, reply is the decision
    NOTIFY_EXTRACT_END = 12,         // JobEndInfo, reply ignored
};

struct CreateProgressInfo {
    const wchar_t* pszArchivePath = nullptr;
    const wchar_t* pszItemPath = nullptr;  // full source path of the current item
    uint64_t nTotalBytes = 0;
    uint64_t nDoneBytes = 0;
    uint64_t nItemBytes = 0;
    uint64_t nItemDoneBytes = 0;
};

struct ExtractProgressInfo {
    const wchar_t* pszArchivePath = nullptr;
    const wchar_t* pszDestinationPath = nullptr;  // full output path of the current item
    const wchar_t* pszItemName = nullptr;         // the item's stored name
    uint64_t nTotalBytes = 0;
    uint64_t nDoneBytes = 0;
    uint64_t nItemBytes = 0;
    uint64_t nItemDoneBytes = 0;
};

struct JobEndInfo {
    int bSuccess = 0;  // 1 success, 0 failure
    const wchar_t* pszArchivePath = nullptr;
};

// A 64-bit file time as two 32-bit halves, so that the attribute record
// keeps its 36-byte form without packing.
struct NotifyFileTime {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;

    FileTime Value() const { return (static_cast<FileTime>(dwHighDateTime) << 32) | dwLowDateTime; }
    static NotifyFileTime From(FileTime time) {
        return {static_cast<uint32_t>(time & 0xFFFFFFFFu), static_cast<uint32_t>(time >> 32)};
    }
};

// The 36-byte attribute record of a file as the overwrite query shows it.
struct NotifyAttributeRecord {
    uint32_t attributes = 0;
    NotifyFileTime creation;
    NotifyFileTime lastAccess;
    NotifyFileTime lastWrite;
    uint32_t sizeHigh = 0;
    uint32_t sizeLow = 0;

    static NotifyAttributeRecord From(const CWinFileAttributeData& data) {
        NotifyAttributeRecord r;
        r.attributes = data.attributes;
        r.creation = NotifyFileTime::From(data.creation);
        r.lastAccess = NotifyFileTime::From(data.lastAccess);
        r.lastWrite = NotifyFileTime::From(data.lastWrite);
        r.sizeHigh = data.sizeHigh;
        r.sizeLow = data.sizeLow;
        return r;
    }
};
static_assert(sizeof(NotifyAttributeRecord) == 36, "the attribute record is 36 bytes");

struct OverwriteQueryInfo {
    const wchar_t* pszDestinationPath = nullptr;
    NotifyAttributeRecord existing;  // the file on disk
    NotifyAttributeRecord archived;  // the item in the archive
};

// Replies to NOTIFY_EXTRACT_OVERWRITE; anything else cancels the job.
enum OverwriteDecision : int {
    OVERWRITE_THIS = 1,
    OVERWRITE_ALL = 2,
    SKIP_THIS = 3,
    SKIP_ALL = 4,
};

// The receiver of one job's progress, called synchronously on the job's
// thread (creation events of a parallel creation come from the thread that
// runs the job, never from its workers). Records are valid only during the
// call. A listener that stops listening gets no further events.
class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    // False once the sink wants no more events (a closed window).
    virtual bool IsListening() const { return true; }
    // NOTIFY_CREATE_BEGIN, _ITEM_BEGIN, _PROGRESS, _ITEM_END. A non-zero
    // reply cancels the job.
    virtual intptr_t OnCreateEvent(NotifyEvent event, const CreateProgressInfo& info) = 0;
    // NOTIFY_EXTRACT_BEGIN, _ITEM_BEGIN, _PROGRESS, _ITEM_END (extraction and
    // test). A non-zero reply cancels the job.
    virtual intptr_t OnExtractEvent(NotifyEvent event, const ExtractProgressInfo& info) = 0;
    // NOTIFY_CREATE_END or NOTIFY_EXTRACT_END, once per job that started.
    virtual void OnJobEnd(NotifyEvent event, const JobEndInfo& info) = 0;
    // An existing output file: the reply is an OverwriteDecision; any other
    // value cancels the job.
    virtual intptr_t OnOverwriteQuery(const OverwriteQueryInfo& info) = 0;
};

// Hands a job's events to a notify target in the target's form: the
// registered message number, the event code and the record's address.
class CNotifyTargetSink : public IProgressSink {
public:
    CNotifyTargetSink(INotifyTarget* target, unsigned message) : m_pTarget(target), m_nMessage(message) {}
    bool IsListening() const override { return m_pTarget != nullptr && m_pTarget->IsAlive(); }
    intptr_t OnCreateEvent(NotifyEvent event, const CreateProgressInfo& info) override;
    intptr_t OnExtractEvent(NotifyEvent event, const ExtractProgressInfo& info) override;
    void OnJobEnd(NotifyEvent event, const JobEndInfo& info) override;
    intptr_t OnOverwriteQuery(const OverwriteQueryInfo& info) override;
    // Any event with its record as it is (0 while the target is not alive).
    intptr_t Forward(NotifyEvent event, const void* record);

private:
    INotifyTarget* m_pTarget;
    unsigned m_nMessage;
};

// Millisecond tick count, 32 bits, wrapping.
using TickSource = std::function<uint32_t()>;

// Remembers, per throttled event code, the tick at which that event was last
// sent. An event is due when none was sent yet, when the tick count wrapped
// below the remembered value, or when more than 1000 ms have passed.
class CProgressThrottle {
public:
    static constexpr uint32_t kIntervalMs = 1000;

    // The one throttle of the process; it is not reset between jobs.
    static CProgressThrottle& Process();

    bool IsDue(NotifyEvent event, uint32_t now) const;
    void MarkSent(NotifyEvent event, uint32_t now);

private:
    struct Slot {
        bool bSent = false;
        uint32_t nTick = 0;
    };
    const CSemaphoreValue<Slot>* SlotFor(NotifyEvent event) const;
    CSemaphoreValue<Slot>* SlotFor(NotifyEvent event);

    CSemaphoreValue<Slot> m_createProgress;
    CSemaphoreValue<Slot> m_extractProgress;
};

// The sender a job uses: it throttles the progress events and turns the
// replies into cancellation.
class CNotifySender {
public:
    // The registered target and message (a snapshot taken now, at job start),
    // the process throttle, the system tick count.
    CNotifySender();
    CNotifySender(INotifyTarget* target, unsigned message, CProgressThrottle& throttle, TickSource ticks);
    // A job's own sink (may be null) with the job's own throttle.
    CNotifySender(IProgressSink* sink, CProgressThrottle& throttle, TickSource ticks = {});

    CNotifySender(const CNotifySender&) = delete;
    CNotifySender& operator=(const CNotifySender&) = delete;

    // Sends the event while the sink listens (otherwise returns 0).
    // NOTIFY_CREATE_PROGRESS and NOTIFY_EXTRACT_PROGRESS are sent only when
    // the throttle says they are due (otherwise 0 is returned and nothing is
    // sent). A non-zero reply to any event but NOTIFY_CREATE_END,
    // NOTIFY_EXTRACT_END and NOTIFY_EXTRACT_OVERWRITE throws ERROR_CANCEL.
    // Returns the reply.
    intptr_t Send(NotifyEvent event, void* record);

    // Asks whether an existing output file may be overwritten. Without a
    // listening sink the reply is 0. Returns the decision 1 to 4; any other reply
    // throws ERROR_CANCEL.
    OverwriteDecision QueryOverwrite(OverwriteQueryInfo& info);

private:
    CNotifyTargetSink m_targetSink{nullptr, 0};  // used by the target constructors
    IProgressSink* m_pSink;
    CProgressThrottle& m_throttle;
    TickSource m_ticks;
};

}  // namespace TOLMLibV2
