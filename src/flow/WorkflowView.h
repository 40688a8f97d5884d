#pragma once
// What the workflow shows and drives: the window implements it with its
// controls, a command line with plain output. Called on the workflow's thread.
#include <QString>

namespace flow {

class WorkflowView {
public:
    virtual ~WorkflowView() = default;

    virtual void Log(const QString &line) = 0; // one new last line
    virtual void SetTimerEnabled(bool enabled) = 0;
    virtual void SetProgress(int) {} // 0..100; other values leave the bar as it is

    // The window's controls; a view without them leaves these alone.
    virtual void SelectBits(int) {} // the Bits item with that text; none when there is none
    virtual void Repaint() {}       // inside a loop that keeps the thread busy
    virtual void CloseWindow() {}
    virtual void SetRequestButtonsEnabled(bool) {} // Verify, Program, Reset, Erase
    // While an erase, program run, verification or read-back runs: no other
    // request and no file load may start.
    virtual void SetBusy(bool) {}
    virtual void SetConnectCaption(const QString &) {}
    virtual void DevicesCleared() {} // entries, selection and text
    virtual void DeviceAdded(const QString &) {}
    virtual void DeviceSelected(int) {}
    // init.txt's "Log": every line from now on is appended to this file too; empty: none.
    virtual void LogToFile(const QString &) {}
};

} // namespace flow
