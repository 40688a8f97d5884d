#pragma once
// What the workflow shows and drives: the window implements it with its
// controls, a command line with plain output. Called on the workflow's thread.
#include <QString>

namespace flow {

class WorkflowView {
public:
    virtual ~WorkflowView() = default;

    virtual void Log(const QString &line) = 0;  // one new last line
    virtual void SetProgress(int position) = 0; // 0..100; other values leave the bar as it is
    virtual void SelectBits(int bits) = 0;      // the Bits item with that text; none when there is none
    virtual void SetTimerEnabled(bool enabled) = 0;
    virtual void Repaint() = 0; // inside a loop that keeps the thread busy
    virtual void CloseWindow() = 0;

    virtual void SetRequestButtonsEnabled(bool enabled) = 0; // Verify, Program, Reset, Erase
    virtual void SetConnectCaption(const QString &caption) = 0;
    virtual void DevicesCleared() = 0; // entries, selection and text
    virtual void DeviceAdded(const QString &entry) = 0;
    virtual void DeviceSelected(int index) = 0;
};

} // namespace flow
