#pragma once
// What a production station shows, in a window of its own beside the main
// window: the file it flashes, the figures of the shift, and a tile per slot
// with the last board in it, readable from across the bench.
#include <QFrame>
#include <QString>
#include <QWidget>

#include <map>

class QGridLayout;
class QLabel;
class QProgressBar;

namespace flow::station {
struct BoardRecord;
struct ShiftFigures;
} // namespace flow::station

namespace app {

class StationTile : public QFrame {
    Q_OBJECT
public:
    StationTile(const QString &slot, QWidget *parent);

    void ShowBusy(const QString &usbSerial);
    void ShowProgress(int position);
    void ShowEnded(const flow::station::BoardRecord &record);
    void ShowFree(); // the board has left: the slot takes the next

    QLabel *Slot;
    QLabel *Verdict; // BUSY, PASS or FAIL
    QLabel *Part;
    QLabel *Serial; // the serial number written
    QLabel *Time;
    QLabel *Reason; // a failure's
    QLabel *Free;   // shown once the board has left
    QProgressBar *Progress;

private:
    void showVerdict(const QString &verdict, const char *colour);
};

class StationView : public QWidget {
    Q_OBJECT
public:
    // A window of its own, owned by `parent`.
    explicit StationView(QWidget *parent);

    void ShowFile(const QString &name, const QString &sha256);
    void ShowFigures(const flow::station::ShiftFigures &figures);
    void ShowState(const QString &state);
    // The slot's tile, made when the slot is first seen.
    StationTile &Tile(const QString &slot);
    const std::map<QString, StationTile *> &Tiles() const { return tiles_; }

    QLabel *FileName;
    QLabel *FileSha256;
    QLabel *Passed;
    QLabel *Failed;
    QLabel *Yield;
    QLabel *MeanCycle;
    QLabel *LongestCycle;
    QLabel *State; // waiting for boards, or why the station stopped

private:
    std::map<QString, StationTile *> tiles_;
    QGridLayout *grid_;
};

} // namespace app
