// A progress host for tests: records every step, archive event, refresh,
// message box and the end in the order they came, and can request a cancel
// at a chosen step or archive event.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "workflows/WorkflowRunner.h"

namespace kova::test {

class RecordingHost : public KOVA::IProgressHost {
public:
    enum class Kind { Step, Event, Refresh, Message, End };
    struct Record {
        Kind kind = Kind::Step;
        int32_t code = 0;  // step code, event code, message string id or end result
        KOVA::ProgressView view;
        KOVA::MessageRequest message;
    };

    // The workflow a cancel is requested from.
    void Attach(KOVA::WorkflowRunner* runner) { m_pDialog = runner; }
    template <class W>
    void Attach(W* workflow) {
        m_pDialog = &workflow->Runner();
    }
    // Requests a cancel right after step `code` has been shown.
    void CancelAtStep(int32_t code) { m_nCancelStep = code; }
    // Requests a cancel at the `occurrence`-th (1-based) archive event `event`.
    void CancelAtEvent(unsigned event, int occurrence = 1) {
        m_nCancelEvent = event;
        m_nCancelOccurrence = occurrence;
    }
    // Called for every step after it was recorded (on the window thread).
    std::function<void(int32_t code)> onStep;
    // Called for every archive event after it was recorded.
    std::function<void(unsigned event, const void* record)> onEvent;
    // The answer to yes/no boxes.
    KOVA::MessageAnswer answer = KOVA::MessageAnswer::Yes;

    void OnStep(int32_t code, const KOVA::ProgressView& view) override {
        m_Records.push_back({Kind::Step, code, view, {}});
        if (onStep) onStep(code);
        if (code == m_nCancelStep && m_pDialog != nullptr) m_pDialog->RequestCancel();
    }
    void OnArchiveEvent(unsigned event, const void* record, const KOVA::ProgressView& view) override {
        m_Records.push_back({Kind::Event, static_cast<int32_t>(event), view, {}});
        if (onEvent) onEvent(event, record);
        if (event == m_nCancelEvent && ++m_nEventsSeen == m_nCancelOccurrence && m_pDialog != nullptr) {
            m_pDialog->RequestCancel();
        }
    }
    // Every event unless a test sets an interval, so that a test can cancel at the n-th one.
    std::chrono::milliseconds itemEventInterval{0};
    std::chrono::milliseconds ItemEventInterval() const override { return itemEventInterval; }
    void OnRefresh(const KOVA::ProgressView& view) override { m_Records.push_back({Kind::Refresh, 0, view, {}}); }
    KOVA::MessageAnswer OnMessageBox(const KOVA::MessageRequest& request) override {
        m_Records.push_back({Kind::Message, request.stringId, {}, request});
        return request.yesNo ? answer : KOVA::MessageAnswer::Ok;
    }
    void OnEnd(int32_t result) override { m_Records.push_back({Kind::End, result, {}, {}}); }

    const std::vector<Record>& Records() const { return m_Records; }
    // The step codes in order.
    std::vector<int32_t> Steps() const { return Codes(Kind::Step); }
    // The archive event codes in order.
    std::vector<int32_t> Events() const { return Codes(Kind::Event); }
    // The message boxes in order.
    std::vector<KOVA::MessageRequest> Messages() const {
        std::vector<KOVA::MessageRequest> out;
        for (const auto& r : m_Records)
            if (r.kind == Kind::Message) out.push_back(r.message);
        return out;
    }
    // The view shown with the first record of step `code` (nullptr when not sent).
    const KOVA::ProgressView* ViewAtStep(int32_t code) const {
        for (const auto& r : m_Records)
            if (r.kind == Kind::Step && r.code == code) return &r.view;
        return nullptr;
    }
    // Steps, messages ("M<id>") and the end ("E<result>") as one readable line.
    std::string Trace() const {
        std::string out;
        for (const auto& r : m_Records) {
            if (r.kind == Kind::Event || r.kind == Kind::Refresh) continue;
            if (!out.empty()) out += ' ';
            if (r.kind == Kind::Message) out += 'M';
            if (r.kind == Kind::End) out += 'E';
            out += std::to_string(r.code);
        }
        return out;
    }
    int EndCount() const {
        int n = 0;
        for (const auto& r : m_Records) n += r.kind == Kind::End ? 1 : 0;
        return n;
    }

private:
    std::vector<int32_t> Codes(Kind kind) const {
        std::vector<int32_t> out;
        for (const auto& r : m_Records)
            if (r.kind == kind) out.push_back(r.code);
        return out;
    }

    std::vector<Record> m_Records;
    KOVA::WorkflowRunner* m_pDialog = nullptr;
    int32_t m_nCancelStep = -1;
    unsigned m_nCancelEvent = 0;
    int m_nCancelOccurrence = 1;
    int m_nEventsSeen = 0;
};

}  // namespace kova::test
