/*
 * Builds the station's window from plain labels and keeps it current through Show calls; it holds
 * no timer and asks the station for nothing. The view sets file, figures and state as text, and
 * Tile finds a slot's tile or adds one to the scrolling grid. A tile goes through a cycle:
 * ShowBusy clears what the last board left, ShowProgress moves the bar, ShowEnded puts the verdict
 * in place of the bar, and ShowFree adds the ready line. The verdict stays readable until the next
 * ShowBusy. Widgets are owned by their Qt parents, so the pointers kept here are never deleted by
 * hand.
 */
#include "app/StationView.h"

#include "flow/station/BoardRecord.h"
#include "flow/station/ShiftTally.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int TILE_COLUMNS = 4;
constexpr int VERDICT_PIXELS = 34;
constexpr int FIGURE_PIXELS = 18;

QLabel *label(QWidget *parent, const char *name, const QString &text = {})
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Takes the font by value, so the widget's own font stays as it is; pixel sizes do not follow the
// point size of the desktop font.
QFont sized(QFont font, int pixels, bool bold)
{
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The figures as the shift's summary line rounds them; n/a before the first board.
QString fixed(const std::optional<double> &value, int decimals, const char *unit)
{
    // The unit brings its own space: 12.5 with 2 decimals and " s" gives "12.50 s", while "%"
    // follows the number directly.
    return value ? QString::number(*value, 'f', decimals) + QLatin1String(unit) : QStringLiteral("n/a");
}

} // namespace

StationTile::StationTile(const QString &slot, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("tile ") + slot);
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(170);
    auto *layout = new QVBoxLayout(this);
    Slot = label(this, "Slot", slot);
    Verdict = label(this, "Verdict");
    Verdict->setAlignment(Qt::AlignCenter);
    Verdict->setFont(sized(font(), VERDICT_PIXELS, true));
    Part = label(this, "Part");
    Serial = label(this, "Serial");
    Time = label(this, "Time");
    Reason = label(this, "Reason");
    Reason->setWordWrap(true);
    Reason->setFont(sized(font(), 11, false));
    Free = label(this, "Free", QStringLiteral("ready for the next board"));
    // Hidden explicitly, so that showing the tile does not bring it up too.
    Free->hide();
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setRange(0, 100);
    Progress->setTextVisible(false);
    Progress->setMaximumHeight(8);
    // The order of this list is the order from top to bottom.
    for (QWidget *w :
         std::initializer_list<QWidget *>{Slot, Verdict, Part, Serial, Time, Reason, Free, Progress})
        layout->addWidget(w);
    layout->addStretch();
}

// `colour` is a piece of style sheet, background and text colour together, not a colour name.
void StationTile::showVerdict(const QString &verdict, const char *colour)
{
    Verdict->setText(verdict);
    Verdict->setStyleSheet(QString::fromLatin1(colour));
}

void StationTile::ShowBusy(const QString &usbSerial)
{
    showVerdict(QStringLiteral("BUSY"), "background: #f9a825; color: black;");
    // Until the board ends this label holds its USB serial; ShowEnded then replaces it with the
    // part.
    Part->setText(usbSerial.isEmpty() ? QStringLiteral("-") : usbSerial);
    Serial->clear();
    Time->clear();
    Reason->clear();
    Free->hide();
    Progress->setValue(0);
    // ShowEnded hid the bar for the board before.
    Progress->show();
}

void StationTile::ShowProgress(int position)
{
    Progress->setValue(position); // outside 0..100 the bar stays as it is
}

void StationTile::ShowEnded(const flow::station::BoardRecord &record)
{
    // Every outcome other than Verified shows as FAIL; the Reason label tells them apart.
    const bool passed = record.outcome == flow::station::Outcome::Verified;
    if (passed)
        showVerdict(QStringLiteral("PASS"), "background: #2e7d32; color: white;");
    else
        showVerdict(QStringLiteral("FAIL"), "background: #c62828; color: white;");
    Part->setText(record.part.empty() ? QStringLiteral("-") : QString::fromStdString(record.part));
    // The test is for presence, so a serial number of 0 is shown as 0 and only a missing one as a
    // dash.
    Serial->setText(QStringLiteral("serial ") +
                    (record.serialNumber ? QString::number(*record.serialNumber) : QStringLiteral("-")));
    Time->setText(QString::number(record.elapsedSeconds, 'f', 2) + QStringLiteral(" s"));
    // A failure reads "outcome: reason", or the outcome alone when no reason was recorded.
    Reason->setText(passed ? QString()
                           : QString::fromStdString(flow::station::OutcomeName(record.outcome) +
                                                    (record.reason.empty() ? "" : ": " + record.reason)));
    Progress->hide();
}

void StationTile::ShowFree()
{
    Free->show();
}

// The Window flag gives a separate top-level window although the parent still owns and deletes it.
StationView::StationView(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("StationView"));
    setWindowTitle(QStringLiteral("BootLoader -- Station"));
    resize(760, 460);
    auto *layout = new QVBoxLayout(this);

    FileName = label(this, "FileName");
    FileName->setFont(sized(font(), 16, true));
    FileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FileSha256 = label(this, "FileSha256");
    FileSha256->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    FileSha256->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(FileName);
    layout->addWidget(FileSha256);

    auto *figures = new QHBoxLayout;
    Passed = label(this, "Passed");
    Failed = label(this, "Failed");
    Yield = label(this, "Yield");
    MeanCycle = label(this, "MeanCycle");
    LongestCycle = label(this, "LongestCycle");
    for (QLabel *figure : {Passed, Failed, Yield, MeanCycle, LongestCycle}) {
        figure->setFont(sized(font(), FIGURE_PIXELS, false));
        figures->addWidget(figure);
    }
    layout->addLayout(figures);
    State = label(this, "State");
    State->setWordWrap(true);
    layout->addWidget(State);

    auto *area = new QScrollArea(this);
    // Lets the inner widget grow with its layout as tiles are added later.
    area->setWidgetResizable(true);
    auto *tiles = new QWidget(area);
    grid_ = new QGridLayout(tiles);
    grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    area->setWidget(tiles);
    layout->addWidget(area, 1);
    // Fills the labels before any board has run; it needs all five to exist.
    ShowFigures({});
}

void StationView::ShowFile(const QString &name, const QString &sha256)
{
    FileName->setText(name);
    FileSha256->setText(QStringLiteral("SHA-256 ") + sha256);
}

void StationView::ShowFigures(const flow::station::ShiftFigures &f)
{
    Passed->setText(QStringLiteral("passed %1").arg(f.passed));
    Failed->setText(QStringLiteral("failed %1").arg(f.failed));
    Yield->setText(QStringLiteral("yield ") + fixed(f.yieldPercent, 1, "%"));
    MeanCycle->setText(QStringLiteral("mean cycle ") + fixed(f.meanCycle, 2, " s"));
    LongestCycle->setText(QStringLiteral("longest ") + fixed(f.longestCycle, 2, " s"));
}

void StationView::ShowState(const QString &state)
{
    State->setText(state);
}

// Asking for an unknown slot adds its tile, and no tile is ever removed, so the reference holds as
// long as the view does.
StationTile &StationView::Tile(const QString &slot)
{
    if (const auto found = tiles_.find(slot); found != tiles_.end())
        return *found->second;
    auto *tile = new StationTile(slot, grid_->parentWidget());
    // Taken before the insertion, the count is the next free cell: the sixth slot has index 5 and
    // lands in row 1, column 1, counted from 0.
    const int index = static_cast<int>(tiles_.size());
    grid_->addWidget(tile, index / TILE_COLUMNS, index % TILE_COLUMNS);
    tiles_.emplace(slot, tile);
    return *tile;
}

} // namespace app
