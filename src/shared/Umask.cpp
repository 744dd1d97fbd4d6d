#include "shared/Umask.h"

#include <sys/stat.h>

#include <atomic>

namespace krna {

namespace {
std::atomic<int> g_original{-1};
}  // namespace

void RestrictUmask()
{
    const mode_t before = static_cast<mode_t>(::umask(0077));
    int expected = -1;
    g_original.compare_exchange_strong(expected, int(before));
}

unsigned OriginalUmask()
{
    const int saved = g_original.load();
    if (saved >= 0)
        return unsigned(saved);
    // Read without changing it for long: umask() only sets, so set it back at once.
    const mode_t current = static_cast<mode_t>(::umask(0022));
    ::umask(current);
    return unsigned(current);
}

unsigned SharedFileMode()
{
    return 0666u & ~OriginalUmask();
}

}  // namespace krna
