/*
 * Connects the foundation's message and settings lookups to this layer: two stateless adapters
 * forward each call to the message table or to ReadSetting under kRasterKeyPath, and registration
 * hands over their addresses.
 */
#include "host/utility/FoundationProviders.h"

#include "host/utility/RasterUtility.h"
#include "host/utility/Settings.h"
#include "vort/system/HostProviders.h"

namespace
{

class MessageTexts final : public VORT::System::IMessageTextProvider
{
public:
    std::u16string MessageText(int32_t number) const override { return RasterGetMsg(number); }
    std::u16string ProgressText(int32_t number) const override { return RasterGetProgressMsg(number); }
};

class RasterSettings final : public VORT::System::ISettingsProvider
{
public:
    std::optional<std::u16string> RasterSetting(const std::u16string& name) const override
    {
        return KXHost::ReadSetting(KXHost::kRasterKeyPath, name);
    }
};

// The foundation receives pointers to these two objects, so they need static storage; as constants
// they are ready before kRegistrar's constructor runs.
constexpr MessageTexts kMessageTexts;
constexpr RasterSettings kRasterSettings;

struct Registrar
{
    Registrar() { KXHostRegisterFoundationProviders(); }
};
const Registrar kRegistrar;

} // namespace

extern "C" void KXHostRegisterFoundationProviders(void)
{
    VORT::System::SetMessageTextProvider(&kMessageTexts);
    VORT::System::SetSettingsProvider(&kRasterSettings);
}
