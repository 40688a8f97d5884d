#pragma once
// The window's production station: the station core of the command line's
// `station`, shown in a StationView, its boards' lines in the main window's log.
// When the file changes on disk the station stops taking boards; the user is
// asked whether to start again with the file as it is now.
//
//   Start ─▶ running ─stop, or the station stops by itself─▶ its boards end
//                ▲                                               │
//                └──── the file changed and the user said Yes ◀──┤
//                                                otherwise: ended (the boards are free)
#include "flow/station/Station.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <variant>

class QWidget;

namespace hid::platform {
class Backend;
}

namespace loader {
struct InitSettings;
}

namespace app {

class StationView;

// Asks a yes-or-no question; tests set one to answer without a modal loop.
using QuestionPresenter = std::function<bool(const QString &title, const QString &question)>;

// The station init.txt describes, on top of `base` (the window's identifiers,
// options and loader-init sequence): the file, the name, the record (Log), the
// bootloader's Vid and Pid and the application's AppPid (hexadecimal), and the
// serial numbers. What is wrong names the key.
std::variant<flow::station::StationSettings, std::string>
StationSettingsFrom(const loader::InitSettings &init, flow::station::StationSettings base);

// What of init.txt a station is made from, as one text: the same text, the same station.
std::string StationSignature(const loader::InitSettings &init);

class StationMode : public QObject {
    Q_OBJECT
public:
    using Log = std::function<void(const QString &line)>;

    // window: the main window, which owns the station's view.
    StationMode(std::shared_ptr<hid::platform::Backend> backend, Log log, QWidget *window);
    ~StationMode() override;

    // Starts a station and shows its view; false, said in the log, when it cannot start.
    bool Start(flow::station::StationSettings settings);
    // No new board; the boards running finish, then `ended`.
    void Stop();
    // A station takes boards, or finishes those it has.
    bool Running() const { return station_ != nullptr; }
    const flow::station::Station *Current() const { return station_.get(); }

    StationView *View;
    QuestionPresenter AskRestart; // empty: a question box
    // Applied to the settings of every station started (tests: short waits).
    std::function<void(flow::station::StationSettings &)> Tuning;

signals:
    // The station has ended and does not start again: the boards are free.
    void ended();

private:
    bool startNow();
    void stopping();
    void askRestart(const QString &reason);
    bool fileChangedOnDisk() const;
    void settle();

    std::shared_ptr<hid::platform::Backend> backend_;
    Log log_;
    flow::station::StationSettings settings_;
    std::unique_ptr<flow::station::Station> station_;
    bool asking_ = false;  // the question is open: its answer decides what follows the end
    bool restart_ = false; // the answer was yes
};

} // namespace app
