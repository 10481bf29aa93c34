/*
 * Keeps one process-wide atomic pointer for each host service and forwards every lookup through
 * it. The release store at registration pairs with the acquire load in the lookups, so a thread
 * that sees a provider's pointer also sees the object as it was built before registration.
 */
#include "vort/system/HostProviders.h"

#include <atomic>

#include "vort/system/StringUtils.h"

namespace VORT::System
{

namespace
{
// Constant-initialised, so a provider registered by a static object of another translation unit
// is never overwritten by this one's initialisation.
constinit std::atomic<const IMessageTextProvider*> g_messageTexts{nullptr};
constinit std::atomic<const ISettingsProvider*> g_settings{nullptr};

std::u16string NumberText(int32_t number)
{
    return StringUtils::FormatW(u"Message %d.", number);
}
} // namespace

void SetMessageTextProvider(const IMessageTextProvider* provider)
{
    g_messageTexts.store(provider, std::memory_order_release);
}

void SetSettingsProvider(const ISettingsProvider* provider)
{
    g_settings.store(provider, std::memory_order_release);
}

std::u16string MessageText(int32_t number)
{
    // The pointer is loaded once and kept in p; testing one load and calling through another could
    // meet a null stored in between.
    if (const IMessageTextProvider* p = g_messageTexts.load(std::memory_order_acquire))
        return p->MessageText(number);
    return NumberText(number);
}

std::u16string ProgressText(int32_t number)
{
    if (const IMessageTextProvider* p = g_messageTexts.load(std::memory_order_acquire))
        return p->ProgressText(number);
    return NumberText(number);
}

std::optional<std::u16string> RasterSetting(const std::u16string& name)
{
    if (const ISettingsProvider* p = g_settings.load(std::memory_order_acquire))
        return p->RasterSetting(name);
    return std::nullopt;
}

} // namespace VORT::System
