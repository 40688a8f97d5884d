/*
 * Runs the file dialogs and stores the choice in FileName. A cancelled dialog gives an empty name,
 * so Execute() returns false and FileName keeps its earlier value.
 */
#include "app/OpenDialog.h"

#include <QFileDialog>
#include <QStringList>

namespace app {

QString qtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Parts are taken in pairs, so a last description without a pattern is dropped.
    // "Hex|*.hex;*.h86" becomes "Hex (*.hex *.h86)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                   QStringLiteral(")");
    return out.join(QStringLiteral(";;"));
}

bool OpenDialog::Execute()
{
    const QString chosen = QFileDialog::getOpenFileName(parent_, QString(), QString(), qtNameFilters(Filter));
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

bool SaveDialog::Execute()
{
    const QString chosen = QFileDialog::getSaveFileName(parent_, QString(), FileName, qtNameFilters(Filter));
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

} // namespace app
