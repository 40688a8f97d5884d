#pragma once
// What the workflow shows and asks: the window implements it with its
// controls, a command line with plain output. Called on the workflow's thread.
#include "flow/RunChoices.h"

#include <QString>

namespace loader {
struct InitSettings;
}

namespace flow {

class WorkflowView {
public:
    virtual ~WorkflowView() = default;

    virtual void Log(const QString &line) = 0; // one new last line
    virtual void SetProgress(int) {}           // 0..100; other values leave the bar as it is
    // What the user chose for the run about to start: read at each start, never stored.
    virtual RunChoices Choices() const { return {}; }

    // The window's controls; a view without them leaves these alone.
    virtual void SelectBits(int) {} // the Bits item with that text; none when there is none
    virtual void CloseWindow() {}
    virtual void SetRequestButtonsEnabled(bool) {} // Verify, Program, Reset, Erase
    // While a run is under way: no other request and no file load may start.
    virtual void SetBusy(bool) {}
    virtual void SetConnectCaption(const QString &) {}
    virtual void DevicesCleared() {} // entries, selection and text
    virtual void DeviceAdded(const QString &) {}
    virtual void DeviceSelected(int) {}
    virtual void Repaint() {} // inside the loader-init loop, which keeps the thread busy
    // The caption rule's width, and the caption of a file loaded by the activation.
    virtual int WindowWidth() const { return 0; }
    virtual void ShowFileCaption(const QString &, int) {}
    // "Log=" of the settings file: every log line from now on also goes there;
    // empty: to no file.
    virtual void LogToFile(const QString &) {}
    // "Station=" of the settings file, at every activation that reads it: the
    // view runs a production station from these settings (and hands it the
    // boards: Workflow::leaveBoardsToStation), or says why it cannot.
    virtual void RunStation(const loader::InitSettings &) {}
};

} // namespace flow
