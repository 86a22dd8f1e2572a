#pragma once

#include "link/ListenerReport.h"
#include "ui/MainThread.h"
#include "ui/PanelContent.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace listener {

class ListenerAudioUnit;

// Mirrors the engine's latest report on the main thread ten times a second while the window is
// visible, and holds the drag tile's feedback note, the host's name and how the last request to
// open the companion app ended. Observers hear of every change of `report`, of the context and of
// every assignment to `note`; a refresh that brings an equal report publishes nothing.
//
// Threads: main only. `currentReport()` on the unit's engine is the model's only call into the
// engine; it blocks the main thread until the engine queue has copied its report.
class ListenerViewModel {
public:
    static constexpr std::chrono::milliseconds refreshInterval {100};

    using Observer = std::function<void()>;
    using ObserverId = std::uint64_t;

    explicit ListenerViewModel(std::shared_ptr<TimerFactory> timers);
    ~ListenerViewModel();
    ListenerViewModel(const ListenerViewModel&) = delete;
    ListenerViewModel& operator=(const ListenerViewModel&) = delete;

    // The report shown: the engine's initial report until a refresh brings a different one.
    const ListenerReport& report() const { return report_; }
    // The last feedback line of the drag tile; absent until the first one.
    const std::optional<std::string>& note() const { return note_; }
    // Replaces the note and notifies, also when the text is the same.
    void setNote(std::string note);
    // The companion app sent a command less than 3 seconds ago.
    bool appConnected() const { return isAppConnected(report_.audition.appSeenAgo); }
    // The host's name and the last open's outcome.
    const PanelContext& context() const { return context_; }
    // The host's name as the host gave it; absent: it gave none. Notifies when it changes.
    void setHostName(std::optional<std::string> hostName);
    // Where the drag tile's file goes when that is not the host; absent: the host. Notifies when
    // it changes.
    void setDropTargetName(std::optional<std::string> name);
    // How the last request to open the companion app ended. Notifies when it changes.
    void setOpenOutcome(OpenOutcome outcome);
    // What the panel draws now.
    PanelContent content() const { return panelContent(report_, note_, appConnected(), context_); }

    // Holds the unit weakly and refreshes at once. Attaching again (the same or another unit) is
    // harmless.
    void attach(const std::shared_ptr<ListenerAudioUnit>& unit);
    // Starts the 0.1 s refresh timer, replacing a running one.
    void start();
    // Stops the refresh timer, if any.
    void stop();
    bool timerRunning() const { return timer_ != nullptr; }
    // Reads the engine's report when the unit is still there and publishes it when it differs.
    void refresh();
    // How many times refresh asked the engine for its report (diagnostics and tests).
    std::uint64_t engineReads() const { return engineReads_; }

    // Calls `observer` after every change; returns the id to unsubscribe with.
    ObserverId subscribe(Observer observer);
    void unsubscribe(ObserverId id);

private:
    void publish();

    std::shared_ptr<TimerFactory> timers_;
    ListenerReport report_;
    std::optional<std::string> note_;
    PanelContext context_;
    std::weak_ptr<ListenerAudioUnit> unit_;
    std::unique_ptr<RepeatingTimer> timer_;
    std::vector<std::pair<ObserverId, Observer>> observers_;
    ObserverId nextObserverId_ = 1;
    std::uint64_t engineReads_ = 0;
    // Held weakly by the timer's callback, so that a late fire after destruction does nothing.
    std::shared_ptr<ListenerViewModel*> self_;
};

} // namespace listener
