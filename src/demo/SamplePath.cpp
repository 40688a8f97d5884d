/*
 * Looks for the sample in two folders fixed at build time, the installed one first, and returns
 * the first match.
 */
#include "demo/SamplePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace demo {

QString samplePath(DemoDevice device)
{
    const QString name = QString::fromStdString(sampleFileName(device));
    const QStringList folders{
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(PICBOOT_INSTALLED_SAMPLES)),
        QStringLiteral(PICBOOT_BUILD_SAMPLES)};
    for (const QString &folder : folders) {
        const QFileInfo sample(QDir(folder).filePath(name));
        // A folder of that name does not count; the canonical path drops any ".." and symbolic
        // links.
        if (sample.isFile())
            return sample.canonicalFilePath();
    }
    return {};
}

} // namespace demo
