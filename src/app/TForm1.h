#pragma once
#include "app/ErrorReport.h"
#include "flow/WorkflowView.h"
#include "loader/FirmwareImage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace hid {
class THidDevice;
class THidDevices;
namespace platform {
class Backend;
}
} // namespace hid

namespace flow {
class Workflow;
namespace station {
struct StationSettings;
}
} // namespace flow

namespace app {

class OpenDialog;
class SaveDialog;
class StationMode;
class TForm2;

// The main window: controls as designed and short handlers. The work lives in
// the loader, the HID transport and the workflow classes it calls.
class TForm1 : public QWidget, private flow::WorkflowView {
    Q_OBJECT
public:
    // Its device list shows what 'backend' presents.
    explicit TForm1(std::shared_ptr<hid::platform::Backend> backend, QWidget *parent = nullptr);
    ~TForm1() override;

    // Appends one line to the log.
    void Log(const QString &line) override;

    void setOpenDialog(std::unique_ptr<OpenDialog> dialog);
    void setSaveDialog(std::unique_ptr<SaveDialog> dialog);

    // The log pane's context menu: the text pane's own entries, then A_dev_load,
    // A_Show, A_Station and A_SaveLog.
    std::unique_ptr<QMenu> LogMenu();

    QPushButton *B_Load;
    QPlainTextEdit *Memo1;
    QComboBox *C_Devices;
    QPushButton *B_Connect;
    QPushButton *B_Verify;
    QPushButton *B_Program;
    QPushButton *B_Reset;
    QPushButton *B_Show;
    QComboBox *ComboBox1;
    QPushButton *B_dev_load;
    QProgressBar *ProgressBar1;
    QPushButton *B_Erase;
    QLabel *Version;
    QComboBox *ComboBox2;
    QLabel *Label1;
    QCheckBox *erase_state;
    QCheckBox *config_words; // write configuration and ID words; off at every start
    QCheckBox *boot_area;    // a file with data in the bootloader's area goes anyway; off at every start
    QCheckBox *no_eeprom;    // leave the file's EEPROM data out; off at every start
    // The hidden read-back and dump view, and saving the log: in the log's
    // context menu and on the keys F5, F6 and Ctrl+S.
    QAction *A_dev_load;
    QAction *A_Show;
    QAction *A_SaveLog;
    // Station mode: a production station flashes the loaded file into every
    // board plugged in (init.txt's "Station=" turns it on at start-up).
    QAction *A_Station;
    std::unique_ptr<StationMode> Station1; // the station and its view
    QTimer *Timer1 = nullptr; // the workflow's clock
    hid::THidDevices *HidDevices1 = nullptr;
    hid::THidDevice *HidDevice1 = nullptr;
    std::unique_ptr<OpenDialog> OpenDialog1;
    std::unique_ptr<SaveDialog> SaveDialog1;
    std::unique_ptr<flow::Workflow> Flow; // discovery, requests, activation
    loader::FirmwareImage DumpImages;     // what the read-back filled, for the dump view
    TForm2 *Form2 = nullptr;              // the identifier dialog, made by the program entry

    void B_LoadClick();
    void B_ConnectClick();
    void C_DevicesSelect();
    void C_DevicesDblClick();
    void B_EraseClick();
    void B_ProgramClick();
    void B_VerifyClick();
    void B_ResetClick();
    void B_dev_loadClick();
    void ComboBox2Change();
    void FormActivate();
    void B_ShowClick();
    void ComboBox1Change();
    void A_SaveLogExecute();
    void A_StationExecute(bool on);
    void Memo1ContextPopup(const QPoint &position);

    // The standard error report of this window.
    ErrorReport Errors{this};

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void byUser(const std::function<void()> &action);
    void byUser(void (flow::Workflow::*operation)());
    void createControls();
    void setTabOrder();
    void connectHandlers();
    void FormCreate(std::shared_ptr<hid::platform::Backend> backend);
    void FormResize();

    // What the workflow shows through the controls.
    void SetProgress(int position) override;
    void SelectBits(int bits) override;
    void Repaint() override;
    flow::RunChoices Choices() const override;
    int WindowWidth() const override { return width(); }
    void ShowFileCaption(const QString &path, int n) override;
    void CloseWindow() override;
    void SetRequestButtonsEnabled(bool enabled) override;
    void SetBusy(bool busy) override;
    void SetConnectCaption(const QString &caption) override;
    void DevicesCleared() override;
    void DeviceAdded(const QString &entry) override;
    void DeviceSelected(int index) override;
    void LogToFile(const QString &path) override;
    void RunStation(const loader::InitSettings &settings) override;
    void appendToLogFile(const QString &text);
    flow::station::StationSettings stationBase() const;
    void startStation(flow::station::StationSettings settings);
    void StationEnded();

    bool activated_ = false; // an activation event has come
    bool requestButtonsEnabled_ = true; // as discovery left them
    bool busy_ = false;                  // a request runs
    bool shown_ = false;
    QElapsedTimer lastRepaint_; // of Repaint, which a busy loop calls per block
    QFile logFile_; // init.txt's "Log": every line is appended; closed when none is named
    std::shared_ptr<hid::platform::Backend> backend_;
    QString loadedFile_; // by Load File: what the menu's station flashes
    // init.txt's station settings last started or refused: the same are not
    // taken again at the next activation.
    std::optional<std::string> stationSettings_;
};

// The version text of the label; "2.1.0" whatever is asked.
QString Get_Info(const QString &Param);

} // namespace app
