// The activation sequence: rediscover, read "init.txt", and in automatic mode
// load the named file and connect to the named device.
#include "flow/Workflow.h"

#include "hid/THidDevices.h"
#include "loader/FirmwareImage.h"
#include "loader/Settings.h"

#include <QFile>

namespace flow {
namespace {

constexpr int CAPTION_MARGIN = 50;

class ActivationScope {
public:
    explicit ActivationScope(bool &flag) : flag_(flag) { flag_ = true; }
    ~ActivationScope() { flag_ = false; }
    ActivationScope(const ActivationScope &) = delete;
    ActivationScope &operator=(const ActivationScope &) = delete;

private:
    bool &flag_;
};

} // namespace

void Workflow::FormActivate(const std::function<void()> &EachLine)
{
    // A new set-up would replace the engine under a running request.
    if (RequestRunning()) {
        activationDeferred_ = true;
        deferredEachLine_ = EachLine;
        return;
    }
    // Loading the file lets events run, an activation among them; the sequence
    // in progress already does what that one would.
    if (activating_)
        return;
    const ActivationScope scope(activating_);
    HidDevices1.OnDeviceChange = [this](QObject *) { HidDevices1DeviceChange(); };
    HidDevices1.CheckHidDevices();
    ScanUSBDevices();
    std::string FindVendId, FindProdId;
    loader::Get_Init(FindVendId, FindProdId, HexFile);
    const int N = (WindowWidth ? WindowWidth() : 0) - CAPTION_MARGIN;
    if (HexFile.empty())
        return;
    loader::SharedRecords loaded;
    if (!loader::Load_Program(HexFile, loaded, EachLine)) {
        HexFile.clear();
        return;
    }
    SetRecords(std::move(loaded));
    const QString path = QFile::decodeName(QByteArray::fromStdString(HexFile));
    if (ShowFileCaption)
        ShowFileCaption(path, N);
    log(QStringLiteral("File: ") + path + QStringLiteral(" loaded"));
    const QString wanted = QString::fromStdString(FindProdId);
    const int count = static_cast<int>(Entries.size());
    // A connect may rescan and shorten the list; entries past its end are gone.
    for (int i = 0; i < count && i < Entries.size(); ++i) {
        if (wanted.isEmpty() || !Entries[i].contains(wanted, Qt::CaseSensitive))
            continue;
        selectEntry(i);
        view_.SetConnectCaption(QStringLiteral("Connect"));
        B_ConnectClick();
    }
    AutoLoad = true;
}

} // namespace flow
