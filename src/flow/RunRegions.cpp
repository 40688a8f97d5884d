/*
 * Decides what happens to each region of a file and whether the file is refused, and adds up the
 * bytes either way. The decisions come first and the log lines after, because the wording of a
 * line depends on the refusal.
 */
#include "flow/RunRegions.h"

namespace flow {
namespace {

// A refused run writes nothing: its lines say what it would have done.
std::string asWouldBe(std::string line)
{
    const std::string written = ", written";
    // The length check keeps the subtraction from wrapping on a short line. "A, written" becomes
    // "A, would be written"; a line with another ending stays as it is.
    if (line.size() >= written.size() && line.compare(line.size() - written.size(), written.size(), written) == 0)
        line.replace(line.size() - written.size(), written.size(), ", would be written");
    return line;
}

} // namespace

RegionAccount AccountForRegions(const std::vector<loader::TDatarecord> &records,
                                const loader::DeviceLayout &layout, const RunChoices &choices,
                                const std::function<void(const QString &)> &log)
{
    RegionAccount account;
    // Without areas the account has no regions and no refusal, and nothing is logged.
    if (layout.areas.empty())
        return account;
    const std::vector<loader::FileRegion> regions = loader::ClassifyFile(records, layout);
    for (const loader::FileRegion &region : regions)
        account.regions.push_back({region, loader::ActionFor(region, layout.protocol, choices.regions)});
    account.refusal = loader::BootloaderAreaRefusal(regions, layout, choices.regions, choices.wording);
    // Looked for only when the bootloader area gave no refusal, so a file with both faults reports
    // just the first.
    if (!account.refusal)
        account.refusal = loader::PastEndRefusal(regions);
    for (const RegionOfRun &r : account.regions) {
        const std::string line = loader::RegionLine(r.region, r.action, choices.wording);
        log(QString::fromStdString(account.refusal ? asWouldBe(line) : line));
    }
    if (account.refusal)
        log(QString::fromStdString(*account.refusal));
    return account;
}

std::int64_t BytesOfRegions(const std::vector<RegionOfRun> &regions, bool written)
{
    std::int64_t bytes = 0;
    // With written false, every action other than Written counts.
    for (const RegionOfRun &r : regions)
        if ((r.action == loader::RegionAction::Written) == written)
            bytes += static_cast<std::int64_t>(r.region.bytes);
    return bytes;
}

} // namespace flow
