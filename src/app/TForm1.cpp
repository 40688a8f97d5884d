#include "app/TForm1.h"

#include "app/Caption.h"
#include "app/CompactFont.h"
#include "app/DumpView.h"
#include "app/ErrorReport.h"
#include "app/OpenDialog.h"
#include "app/StationMode.h"
#include "app/TForm2.h"
#include "flow/Workflow.h"
#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "loader/FirmwareImage.h"
#include "loader/Settings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include <chrono>
#include <stdexcept>

namespace app {
namespace {

constexpr int DesignedWidth = 537;
constexpr int DesignedHeight = 280;
constexpr std::chrono::milliseconds ACTIVATION_WAIT{500};

// The lines of the region check name the window's controls, not the command line's options.
const loader::RegionWording WindowWording{"the config words option", "the bootloader area option",
                                          "the no EEPROM option"};

template <class W> W *place(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QPushButton *button(QWidget *parent, const char *name, const char *caption, int left, int top)
{
    auto *b = place<QPushButton>(parent, name, left, top, 75, 25);
    b->setText(QString::fromLatin1(caption));
    return b;
}

QComboBox *editableList(QWidget *parent, const char *name, int left, int top, int width,
                        const QStringList &items)
{
    auto *c = place<QComboBox>(parent, name, left, top, width, 23);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->addItems(items);
    return c;
}

} // namespace

QString Get_Info(const QString & /*Param*/)
{
    return QStringLiteral("2.1.0");
}

TForm1::TForm1(std::shared_ptr<hid::platform::Backend> backend, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("BootLoader"));
    resize(DesignedWidth, DesignedHeight);
    useCompactFont(*this);
    createControls();
    setTabOrder();
    OpenDialog1 = std::make_unique<OpenDialog>(this);
    SaveDialog1 = std::make_unique<SaveDialog>(this);
    connectHandlers();
    FormCreate(std::move(backend));
}

TForm1::~TForm1()
{
    Station1.reset(); // its boards end first: they log here
    Flow.reset();
    // The connection raises OnDisconnect as it ends; let it go while the log still exists.
    delete HidDevice1;
    delete HidDevices1;
}

void TForm1::createControls()
{
    B_Load = button(this, "B_Load", "Load File", 15, 48);

    Memo1 = place<QPlainTextEdit>(this, "Memo1", 16, 128, 509, 128);
    QFont courier(QStringLiteral("Courier"));
    courier.setStyleHint(QFont::TypeWriter);
    courier.setFixedPitch(true);
    courier.setPixelSize(16);
    Memo1->setFont(courier);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setReadOnly(true);
    Memo1->setPlainText(QString()); // one empty line

    C_Devices = editableList(this, "C_Devices", 176, 8, 256, {});
    C_Devices->setEditText(QStringLiteral("C_Devices"));
    B_Connect = button(this, "B_Connect", "Connect", 450, 8);
    B_Verify = button(this, "B_Verify", "Verify", 15, 80);
    B_Program = button(this, "B_Program", "Program", 96, 80);
    B_Reset = button(this, "B_Reset", "Reset", 450, 80);
    B_Show = button(this, "B_Show", "Show Data", 357, 48);
    B_Show->hide();
    ComboBox1 = editableList(this, "ComboBox1", 450, 48, 75,
                             {QStringLiteral("Program"), QStringLiteral("EEPROM"), QStringLiteral("Config")});
    ComboBox1->setCurrentIndex(-1); // nothing chosen until the dump is first shown
    ComboBox1->hide();
    B_dev_load = button(this, "B_dev_load", "Load Device", 96, 48);
    B_dev_load->hide();

    ProgressBar1 = place<QProgressBar>(this, "ProgressBar1", 16, 112, 316, 10);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    B_Erase = button(this, "B_Erase", "Erase", 176, 80);

    Version = place<QLabel>(this, "Version", 16, 263, 38, 15);
    Version->setText(QStringLiteral("Version"));

    ComboBox2 = editableList(this, "ComboBox2", 392, 80, 40,
                             {QStringLiteral("8"), QStringLiteral("16"), QStringLiteral("32")});
    ComboBox2->setCurrentIndex(1);

    Label1 = place<QLabel>(this, "Label1", 365, 84, 19, 15);
    Label1->setText(QStringLiteral("Bits"));

    erase_state = place<QCheckBox>(this, "erase_state", 176, 52, 106, 19);
    erase_state->setText(QStringLiteral("erase befor prog"));
    erase_state->setChecked(true);

    // Off at every start: a wrong configuration can lock the bootloader out.
    config_words = place<QCheckBox>(this, "config_words", 340, 106, 100, 19);
    config_words->setText(QStringLiteral("config words"));
    config_words->setChecked(false);
    // Off at every start too, and never stored: each is a decision for one file.
    boot_area = place<QCheckBox>(this, "boot_area", 258, 84, 104, 19);
    boot_area->setText(QStringLiteral("bootloader area"));
    boot_area->setChecked(false);
    no_eeprom = place<QCheckBox>(this, "no_eeprom", 440, 106, 85, 19);
    no_eeprom->setText(QStringLiteral("no EEPROM"));
    no_eeprom->setChecked(false);

    A_dev_load = new QAction(QStringLiteral("Load Device"), this);
    A_dev_load->setObjectName(QStringLiteral("A_dev_load"));
    A_dev_load->setShortcut(QKeySequence(Qt::Key_F5));
    A_Show = new QAction(QStringLiteral("Show Data"), this);
    A_Show->setObjectName(QStringLiteral("A_Show"));
    A_Show->setShortcut(QKeySequence(Qt::Key_F6));
    A_SaveLog = new QAction(QStringLiteral("Save Log..."), this);
    A_SaveLog->setObjectName(QStringLiteral("A_SaveLog"));
    A_SaveLog->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    addActions({A_dev_load, A_Show, A_SaveLog}); // the shortcuts work wherever the focus is
    A_Station = new QAction(QStringLiteral("Station mode"), this);
    A_Station->setObjectName(QStringLiteral("A_Station"));
    A_Station->setCheckable(true);
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);

}

void TForm1::setTabOrder()
{
    const QWidget *order[] = {B_Load, Memo1,     C_Devices,  B_Connect,    B_Verify, B_Program, B_Reset,
                              B_Show, ComboBox1, B_dev_load, ProgressBar1, B_Erase,  ComboBox2, erase_state, config_words,
                              boot_area, no_eeprom};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget *>(order[i]), const_cast<QWidget *>(order[i + 1]));
}

void TForm1::connectHandlers()
{
    connectHandler(B_Load, &QPushButton::clicked, this, &TForm1::B_LoadClick);
    connectHandler(B_Connect, &QPushButton::clicked, this, &TForm1::B_ConnectClick);
    // activated: only a user's choice, never the workflow's own selection.
    connectHandler(C_Devices, &QComboBox::activated, this, &TForm1::C_DevicesSelect);
    connectHandler(B_Erase, &QPushButton::clicked, this, &TForm1::B_EraseClick);
    connectHandler(B_Program, &QPushButton::clicked, this, &TForm1::B_ProgramClick);
    connectHandler(B_Verify, &QPushButton::clicked, this, &TForm1::B_VerifyClick);
    connectHandler(B_Reset, &QPushButton::clicked, this, &TForm1::B_ResetClick);
    connectHandler(B_dev_load, &QPushButton::clicked, this, &TForm1::B_dev_loadClick);
    connectHandler(ComboBox2, &QComboBox::activated, this, &TForm1::ComboBox2Change);
    // A double click lands on the list's text field, which has no signal for it.
    C_Devices->installEventFilter(this);
    C_Devices->lineEdit()->installEventFilter(this);
    connectHandler(B_Show, &QPushButton::clicked, this, &TForm1::B_ShowClick);
    // activated: a user's choice only, so the handler's own selection does not re-enter it.
    connectHandler(ComboBox1, &QComboBox::activated, this, &TForm1::ComboBox1Change);
    // The hidden buttons do the work, so they stay what the actions do.
    QObject::connect(A_dev_load, &QAction::triggered, B_dev_load, &QPushButton::click);
    QObject::connect(A_Show, &QAction::triggered, B_Show, &QPushButton::click);
    connectHandler(A_SaveLog, &QAction::triggered, this, &TForm1::A_SaveLogExecute);
    QObject::connect(A_Station, &QAction::triggered, this,
                     [this](bool on) { Errors.guarded([&] { A_StationExecute(on); }); });
    QObject::connect(Memo1, &QWidget::customContextMenuRequested, this,
                     [this](const QPoint &position) { Errors.guarded([&] { Memo1ContextPopup(position); }); });
}

void TForm1::FormCreate(std::shared_ptr<hid::platform::Backend> backend)
{
    backend_ = backend;
    // Owned by the window: destroyed with it, the list first so it lets go of the device.
    HidDevices1 = new hid::THidDevices(std::move(backend), this);
    HidDevice1 = new hid::THidDevice(this);
    HidDevice1->ErrorPresenter = [this](const std::string &title, const std::string &message) {
        QMessageBox::warning(this, QString::fromStdString(title), QString::fromStdString(message),
                             QMessageBox::Ok);
    };
    Flow =
        std::make_unique<flow::Workflow>(*HidDevices1, *HidDevice1, static_cast<flow::WorkflowView &>(*this));
    Timer1 = &Flow->Clock();
    Station1 = std::make_unique<StationMode>(backend_, [this](const QString &line) { Log(line); }, this);
    connectHandler(Station1.get(), &StationMode::ended, this, &TForm1::StationEnded);
    Flow->setIdentifiers(flow::DefaultVendorId, flow::DefaultProductId);
    Version->setText(QStringLiteral("Version ") + Get_Info(QStringLiteral("FileVersion")) +
                     QStringLiteral("  (c) the picboot developers"));
    // Sized to its text in width; the designed height keeps the layout rule's figures.
    Version->resize(Version->sizeHint().width(), Version->height());
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void TForm1::FormResize()
{
    const int cw = width();
    const int ch = height();
    Memo1->resize(cw - 2 * Memo1->x(), ch - Memo1->y() - Version->height() - 5);
    Version->move(Version->x(), ch - Version->height());
}

void TForm1::Log(const QString &line)
{
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("\n") + line);
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
    if (logFile_.isOpen())
        appendToLogFile(line + QLatin1Char('\n'));
}

// Opened once per name. The lines written before the settings were read (the
// scan's) go in first, so that the file holds the whole run.
void TForm1::LogToFile(const QString &path)
{
    if (path == logFile_.fileName())
        return;
    logFile_.close();
    logFile_.setFileName(path);
    if (path.isEmpty())
        return;
    if (!logFile_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        Log(QStringLiteral("Log file ") + path + QStringLiteral(" cannot be opened: ") + logFile_.errorString());
        return;
    }
    QString earlier = Memo1->toPlainText();
    if (earlier.startsWith(QLatin1Char('\n')))
        earlier.remove(0, 1); // the pane's first line is empty from the start
    if (!earlier.isEmpty())
        appendToLogFile(earlier + QLatin1Char('\n'));
}

// Each line is flushed: a program that ends abruptly leaves nothing unwritten behind.
void TForm1::appendToLogFile(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (logFile_.write(bytes) == bytes.size() && logFile_.flush())
        return;
    const QString reason = logFile_.errorString();
    logFile_.close(); // the name stays: the same settings do not open it again
    Log(QStringLiteral("Log file ") + logFile_.fileName() + QStringLiteral(" cannot be written: ") + reason +
        QStringLiteral("; no further lines go there"));
}

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow())
        return;
    activated_ = true;
    Errors.guarded([this] { FormActivate(); });
}

// A bare X server without a window manager never activates the window, yet an
// unattended station must still start: the first showing stands in for it.
void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // Where activation does come, it comes well within this wait.
    QTimer::singleShot(ACTIVATION_WAIT, this, [this] {
        if (!activated_)
            Errors.guarded([this] { FormActivate(); });
    });
}

void TForm1::FormActivate()
{
    Flow->activate([] { QCoreApplication::processEvents(); });
}

void TForm1::B_ConnectClick()
{
    byUser(&flow::Workflow::connect);
}

void TForm1::C_DevicesSelect()
{
    byUser([this] { Flow->selectEntry(C_Devices->currentIndex()); });
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    const bool onDevices = watched == C_Devices || watched == C_Devices->lineEdit();
    if (onDevices && event->type() == QEvent::MouseButtonDblClick) {
        Errors.guarded([this] { C_DevicesDblClick(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// A user's click: settings whose activation failed are tried again.
void TForm1::byUser(const std::function<void()> &action)
{
    Flow->userActed();
    action();
}

void TForm1::byUser(void (flow::Workflow::*operation)())
{
    Flow->userActed();
    (*Flow.*operation)();
}

void TForm1::C_DevicesDblClick()
{
    if (!Form2)
        return;
    std::int32_t vendorId = Flow->VendorID();
    std::int32_t productId = Flow->ProductID();
    EditIdentifiers(*Form2, vendorId, productId);
    Flow->setIdentifiers(vendorId, productId);
}

void TForm1::B_EraseClick()
{
    byUser(&flow::Workflow::erase);
}

void TForm1::B_ProgramClick()
{
    byUser(&flow::Workflow::program);
}

void TForm1::B_VerifyClick()
{
    byUser(&flow::Workflow::verify);
}

void TForm1::B_ResetClick()
{
    byUser(&flow::Workflow::reset);
}

void TForm1::B_dev_loadClick()
{
    byUser([this] { Flow->readBack(DumpImages); });
}

void TForm1::ComboBox2Change()
{
    Flow->setDataBits(ComboBox2->currentText().toInt());
}

void TForm1::SetProgress(int position)
{
    ProgressBar1->setValue(position); // a value outside 0..100 leaves the bar as it is
}

void TForm1::SelectBits(int bits)
{
    ComboBox2->setCurrentIndex(ComboBox2->findText(QString::number(bits)));
}

flow::RunChoices TForm1::Choices() const
{
    flow::RunChoices choices;
    choices.eraseFirst = erase_state->isChecked();
    choices.regions.writeConfigWords = config_words->isChecked();
    choices.regions.allowBootloaderArea = boot_area->isChecked();
    choices.regions.writeEeprom = !no_eeprom->isChecked();
    choices.wording = WindowWording;
    return choices;
}

void TForm1::ShowFileCaption(const QString &path, int n)
{
    setWindowTitle(captionForPath(path, n));
}

// Lets a busy loop show its progress. A paint per block would cost more than the
// block's time on the wire, so at most one every 40 ms, and none where nobody sees it.
void TForm1::Repaint()
{
    constexpr qint64 REPAINT_INTERVAL_MS = 40;
    if (!isVisible() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    if (lastRepaint_.isValid() && !lastRepaint_.hasExpired(REPAINT_INTERVAL_MS))
        return;
    lastRepaint_.start();
    repaint();
}

void TForm1::CloseWindow()
{
    close();
}

void TForm1::SetRequestButtonsEnabled(bool enabled)
{
    requestButtonsEnabled_ = enabled;
    for (QPushButton *b : {B_Verify, B_Program, B_Reset, B_Erase})
        b->setEnabled(enabled && !busy_);
}

void TForm1::SetBusy(bool busy)
{
    busy_ = busy;
    SetRequestButtonsEnabled(requestButtonsEnabled_);
    B_Load->setEnabled(!busy);
    B_dev_load->setEnabled(!busy);
    A_dev_load->setEnabled(!busy);
}

void TForm1::SetConnectCaption(const QString &caption)
{
    B_Connect->setText(caption);
}

void TForm1::DevicesCleared()
{
    C_Devices->clear();
    C_Devices->clearEditText();
}

void TForm1::DeviceAdded(const QString &entry)
{
    C_Devices->addItem(entry);
    // The list selects its first entry by itself; only the workflow selects here.
    C_Devices->setCurrentIndex(Flow->Selected());
}

void TForm1::DeviceSelected(int index)
{
    C_Devices->setCurrentIndex(index);
}

void TForm1::setOpenDialog(std::unique_ptr<OpenDialog> dialog)
{
    OpenDialog1 = std::move(dialog);
}

void TForm1::setSaveDialog(std::unique_ptr<SaveDialog> dialog)
{
    SaveDialog1 = std::move(dialog);
}

void TForm1::B_LoadClick()
{
    Flow->userActed();
    // A run holds its own file; the next one takes this one.
    if (Flow->RunRunning()) {
        Log(QStringLiteral("Busy: the running request must end first"));
        return;
    }
    OpenDialog1->Filter = QStringLiteral("Hex file|*.hex");
    if (!OpenDialog1->Execute())
        return;
    const QString path = OpenDialog1->FileName;
    const QByteArray fileName = QFile::encodeName(path);
    loader::SharedRecords loaded;
    try {
        if (!loader::Load_Program(fileName.toStdString(), loaded, [] { QCoreApplication::processEvents(); }))
            return;
    } catch (const std::exception &error) {
        // The error report goes away when closed; the log keeps why nothing was loaded.
        Log(QStringLiteral("File: ") + path + QStringLiteral(" not loaded: ") + QString::fromLocal8Bit(error.what()));
        throw;
    }
    Flow->setRecords(std::move(loaded));
    loadedFile_ = path;
    setWindowTitle(captionForPath(path, width() / 20));
    Log(QStringLiteral("File: ") + path + QStringLiteral(" loaded"));
}

void TForm1::B_ShowClick()
{
    ShowDump(DumpImages, *ComboBox1, *Memo1);
}

void TForm1::ComboBox1Change()
{
    ShowDump(DumpImages, *ComboBox1, *Memo1);
}

void TForm1::A_SaveLogExecute()
{
    SaveDialog1->Filter = QStringLiteral("Text file|*.txt|All files|*");
    if (!SaveDialog1->Execute())
        return;
    QSaveFile file(SaveDialog1->FileName);
    const QByteArray text = (Memo1->toPlainText() + QLatin1Char('\n')).toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(text) != text.size() || !file.commit())
        throw std::runtime_error(QFile::encodeName(SaveDialog1->FileName).toStdString() +
                                 ": the log cannot be saved: " + file.errorString().toStdString());
}

std::unique_ptr<QMenu> TForm1::LogMenu()
{
    std::unique_ptr<QMenu> menu(Memo1->createStandardContextMenu());
    menu->addSeparator();
    menu->addActions({A_dev_load, A_Show});
    menu->addSeparator();
    menu->addAction(A_Station);
    menu->addSeparator();
    menu->addAction(A_SaveLog);
    return menu;
}

void TForm1::Memo1ContextPopup(const QPoint &position)
{
    LogMenu()->exec(Memo1->viewport()->mapToGlobal(position));
}

// --- station mode ------------------------------------------------------------------

flow::station::StationSettings TForm1::stationBase() const
{
    flow::station::StationSettings settings;
    settings.vid = static_cast<std::uint16_t>(Flow->VendorID());
    settings.pid = static_cast<std::uint16_t>(Flow->ProductID());
    settings.choices = Choices();
    settings.loaderInit = Flow->LoaderInit();
    return settings;
}

// The station takes its first board from the event loop: the workflow lets go
// of the boards before that.
void TForm1::startStation(flow::station::StationSettings settings)
{
    if (!Station1->Start(std::move(settings)))
        return;
    A_Station->setChecked(true);
    Flow->leaveBoardsToStation(true);
}

// The file of Load File, with the window's identifiers and options.
void TForm1::A_StationExecute(bool on)
{
    if (!on) {
        Station1->Stop(); // the boards running finish
        return;
    }
    A_Station->setChecked(false); // until the station runs
    if (Flow->RunRunning()) {
        Log(QStringLiteral("Busy: the running request must end first"));
        return;
    }
    flow::station::StationSettings settings = stationBase();
    settings.file = QFile::encodeName(loadedFile_).toStdString();
    startStation(std::move(settings));
}

void TForm1::RunStation(const loader::InitSettings &init)
{
    const std::string signature = StationSignature(init);
    if (Station1->Running() || stationSettings_ == signature)
        return;
    stationSettings_ = signature;
    auto settings = StationSettingsFrom(init, stationBase());
    if (const auto *error = std::get_if<std::string>(&settings)) {
        const QString file = QFile::decodeName(QByteArray::fromStdString(init.Source.string()));
        Log(QStringLiteral("Station not started: ") + file + QStringLiteral(": ") + QString::fromStdString(*error));
        return;
    }
    startStation(std::get<flow::station::StationSettings>(std::move(settings)));
}

void TForm1::StationEnded()
{
    A_Station->setChecked(false);
    Flow->leaveBoardsToStation(false);
}

} // namespace app
