#pragma once

#include <memory>
#include <string>

#include "vort/user/ProcessTracker.h"

namespace VORT::User
{

// Opens a child stage of the tracker's current stage (with a stage text when one is given) for
// the life of a processing phase and closes it, marking the phase complete when it made any
// progress, when the scope ends, also on the error path. A null tracker makes an inert scope.
class ProcessStepScope
{
public:
    explicit ProcessStepScope(CProcessTracker* tracker);
    ProcessStepScope(CProcessTracker* tracker, const std::u16string& stageText);
    ~ProcessStepScope() noexcept;
    ProcessStepScope(const ProcessStepScope&) = delete;
    ProcessStepScope& operator=(const ProcessStepScope&) = delete;

private:
    CProcessTracker* m_tracker;
};

// Deleter of a heap-held scope: ends the scope and frees it.
void DeleteProcessStepScope(ProcessStepScope* scope) noexcept;

struct ProcessStepScopeDeleter
{
    void operator()(ProcessStepScope* scope) const noexcept { DeleteProcessStepScope(scope); }
};
using ProcessStepScopePtr = std::unique_ptr<ProcessStepScope, ProcessStepScopeDeleter>;

inline ProcessStepScopePtr MakeProcessStepScope(CProcessTracker* tracker, const std::u16string& stageText)
{
    return ProcessStepScopePtr(new ProcessStepScope(tracker, stageText));
}

// Ends a heap-held scope now (nothing when the pointer is empty).
void ReleaseProcessStepScope(ProcessStepScopePtr& scope) noexcept;

} // namespace VORT::User

using VORT::User::DeleteProcessStepScope;
using VORT::User::ProcessStepScope;
using VORT::User::ProcessStepScopePtr;
using VORT::User::ReleaseProcessStepScope;
