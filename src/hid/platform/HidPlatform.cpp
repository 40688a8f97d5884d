/*
 * Keeps one process-wide backend behind a mutex: setBackend() swaps it, backend() hands it out,
 * and a deviceless one serves until then.
 */
#include "hid/platform/HidPlatform.h"

#include <mutex>
#include <utility>

namespace hid::platform {
namespace {

// Until a backend is chosen the program sees no device at all.
class NoBackend : public Backend {
public:
    std::vector<std::string> enumerate() override { return {}; }
    OpenResult open(const std::string &path) override
    {
        return {nullptr, "open " + path + ": no HID backend chosen"};
    }
    std::unique_ptr<ChangeWatcher> watchChanges(std::function<void()>) override
    {
        // Never null: a bare watcher that drops the callback.
        return std::make_unique<ChangeWatcher>();
    }
};

struct Choice {
    std::mutex mutex;
    std::shared_ptr<Backend> chosen = std::make_shared<NoBackend>();
};

Choice &choice()
{
    // Built on first call, so use during static initialisation works too.
    static Choice instance;
    return instance;
}

} // namespace

Backend &backend()
{
    std::lock_guard lock(choice().mutex);
    return *choice().chosen;
}

void setBackend(std::shared_ptr<Backend> chosen)
{
    std::lock_guard lock(choice().mutex);
    // Null restores NoBackend, so backend() can dereference without a check.
    choice().chosen = chosen ? std::move(chosen) : std::make_shared<NoBackend>();
}

} // namespace hid::platform
