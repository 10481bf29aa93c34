/*
 * Ties a tracker stage to a C++ scope: construction pushes the stage and destruction pops it, so
 * the tracker must outlive the scope.
 */
#include "vort/user/ProcessStepScope.h"

namespace VORT::User
{

ProcessStepScope::ProcessStepScope(CProcessTracker* tracker) : m_tracker(tracker)
{
    if (m_tracker)
        m_tracker->PushStage();
}

ProcessStepScope::ProcessStepScope(CProcessTracker* tracker, const std::u16string& stageText)
    : m_tracker(tracker)
{
    if (!m_tracker)
        return;
    m_tracker->PushStage();
    // Holding the re-entrant lock lets the notification inside SetStageText read the live progress
    // of the stage just opened.
    std::lock_guard<TrackerMutex> lock(m_tracker->mutex);
    m_tracker->SetStageText(stageText);
}

ProcessStepScope::~ProcessStepScope() noexcept
{
    if (!m_tracker)
        return;
    try
    {
        m_tracker->PopStage();
    }
    catch (...)
    {
        // A scope ends on error paths too; nothing may leave its destructor.
    }
}

void DeleteProcessStepScope(ProcessStepScope* scope) noexcept
{
    delete scope;
}

void ReleaseProcessStepScope(ProcessStepScopePtr& scope) noexcept
{
    scope.reset();
}

} // namespace VORT::User
