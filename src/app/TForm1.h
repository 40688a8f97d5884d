#pragma once
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace hid {
class THidDevice;
class THidDevices;
} // namespace hid

namespace app {

class OpenDialog;

// The main window: controls as designed and short handlers. The work lives in
// the loader, the HID transport and the workflow classes it calls.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Appends one line to the log.
    void Log(const QString &line);

    void setOpenDialog(std::unique_ptr<OpenDialog> dialog);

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
    QTimer *Timer1;
    hid::THidDevices *HidDevices1 = nullptr;
    hid::THidDevice *HidDevice1 = nullptr;
    std::unique_ptr<OpenDialog> OpenDialog1;

    void B_LoadClick();
    void B_ShowClick();
    void ComboBox1Change();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void createControls();
    void setTabOrder();
    void connectHandlers();
    void FormCreate();
    void FormResize();
};

// The version text of the label; "2.1.0" whatever is asked.
QString Get_Info(const QString &Param);

} // namespace app
