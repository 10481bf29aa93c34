// A tracker of the host's application side for a test's runs, and the texts posted to it.
#pragma once

#include <memory>
#include <string>

#include "host/rasterops/IRasterOps.h"
#include "processing/run/HostLibrary.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessTracker.h"

namespace KXTestSupport
{

struct CAppTracker
{
    std::shared_ptr<IRasterOps> api;
    int32_t id = 0;
    VORT::User::CProcessTracker* tracker = nullptr;

    CAppTracker()
    {
        std::shared_ptr<IRasterOpsFactory> factory;
        if (LoadRasterOpsFactory(kHostRasterLibraryName, factory) && factory)
            api = factory->CreateRasterOps();
        if (api)
        {
            id = api->CreateApplicationTracker();
            tracker = api->GetTracker(id);
        }
    }
    ~CAppTracker()
    {
        if (api)
            api->ReleaseTracker(id);
    }
    CAppTracker(const CAppTracker&) = delete;
    CAppTracker& operator=(const CAppTracker&) = delete;

    // Every text posted since the last Clear, one a line.
    std::string Log() const
    {
        std::string log;
        for (size_t i = 0; tracker && i < tracker->GetLog().GetCount(); ++i)
            log += VORT::StringUtils::WideToUtf8(tracker->GetLog().GetItem(i)->GetText()) + "\n";
        return log;
    }
    void Clear()
    {
        if (tracker)
            tracker->GetLog().ClearItems();
    }
};

} // namespace KXTestSupport
