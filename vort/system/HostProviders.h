#pragma once

// What the foundation needs of the host layered above it: the texts of message numbers (the
// tracker's progress and status lines, the message log) and the raster settings (the colour
// trace's log file). The host registers a provider of each when a program or library that links
// it starts (host/utility does so); the foundation never calls the host directly, so it links
// nothing above itself. Without a provider a message number gives a text naming the number and
// no setting is set.

#include <cstdint>
#include <optional>
#include <string>

namespace VORT::System
{

class IMessageTextProvider
{
public:
    // Text of a result code or message id.
    virtual std::u16string MessageText(int32_t number) const = 0;
    // Progress, stage and completion texts (40501 and up).
    virtual std::u16string ProgressText(int32_t number) const = 0;

protected:
    ~IMessageTextProvider() = default;
};

class ISettingsProvider
{
public:
    // The value of a raster setting by name (the host knows where its settings are kept), or
    // nothing when it is not set.
    virtual std::optional<std::u16string> RasterSetting(const std::u16string& name) const = 0;

protected:
    ~ISettingsProvider() = default;
};

// Registers a provider; null goes back to the default. A provider must live as long as the
// foundation may use it (providers are static objects of the host). Safe from any thread.
void SetMessageTextProvider(const IMessageTextProvider* provider);
void SetSettingsProvider(const ISettingsProvider* provider);

// Through the registered providers, or the defaults.
std::u16string MessageText(int32_t number);
std::u16string ProgressText(int32_t number);
std::optional<std::u16string> RasterSetting(const std::u16string& name);

} // namespace VORT::System
