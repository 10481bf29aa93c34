/*
 * Compiles a formula with named parameters once and then evaluates it for many sets of values.
 * Compile swaps each %name% for a variable letter and hands the text to TranslateFormula; a
 * non-empty m_code is the sign that this worked, and Reset empties it when the text or a name
 * changes. FillLetterMap records which letters carry parameters, BindValues copies their values
 * into the shared context, and the interpreter runs the code against that context. EvaluateFast
 * and EvaluateBlock rely on PrepareFastEvaluate having done the first two steps.
 */
#include "vort/formula/Formula.h"

#include "vort/formula/FormulaCompiler.h"
#include "vort/formula/FormulaInterpreter.h"

#include <algorithm>
#include <new>

namespace VORT::Formula
{

CFormula::CFormula() = default;

CFormula::~CFormula()
{
    Reset();
}

void CFormula::SetFormula(std::u16string text)
{
    if (text == m_text)
        return;
    m_text = std::move(text);
    Reset();
}

void CFormula::ClearParameters()
{
    m_names.clear();
    m_values.clear();
    Reset();
}

void CFormula::SetParameterName(int32_t index, std::u16string name)
{
    if (index < 0)
        return;
    const size_t i = static_cast<size_t>(index);
    // A slot past the end counts as named with the empty string, so giving it an empty name
    // neither grows the list nor drops the code.
    const std::u16string current = i < m_names.size() ? m_names[i] : std::u16string();
    if (name == current)
        return;
    if (i >= m_names.size())
        m_names.resize(i + 1);
    m_names[i] = std::move(name);
    Reset();
}

// Values take effect at the next binding and are no part of the code, so nothing is recompiled.
// m_values may stay shorter than m_names; BindValues reads the rest as 0.0.
void CFormula::SetParameterValue(int32_t index, double value)
{
    if (index < 0 || static_cast<size_t>(index) >= m_names.size())
        return;
    const size_t i = static_cast<size_t>(index);
    if (i >= m_values.size())
        m_values.resize(i + 1, 0.0);
    m_values[i] = value;
}

void CFormula::SetArgumentSeparator(char16_t separator)
{
    SetFormulaArgumentSeparator(separator);
}

bool CFormula::Compile(int32_t& errorPosition, std::u16string* errorText)
{
    errorPosition = 0;
    if (!m_code.Empty())
    {
        context.message = nullptr;
        return true;
    }
    Reset();
    std::u16string work;
    try
    {
        work = m_text;
        for (size_t i = 0; i < m_names.size(); ++i)
        {
            if (m_names[i].empty())
                continue;
            // Only a named parameter needs a letter: index 25 still gets z, while a name at index
            // 26 fails the compile.
            if (i >= FormulaVariableLetters.size())
            {
                Reset();
                return false;
            }
            const std::u16string pattern = u"%" + m_names[i] + u"%";
            size_t at = 0;
            while ((at = work.find(pattern, at)) != std::u16string::npos)
            {
                work.replace(at, pattern.size(), 1, FormulaVariableLetters[i]);
                // Goes on behind the inserted letter. With ab as parameter 0, "%ab%+%ab%*2"
                // becomes "a+a*2".
                at += 1;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        Reset();
        return false;
    }

    int32_t codeLength = 0;
    int32_t failurePosition = -1;
    m_code = TranslateFormula(context, work, FormulaVariableLetters, codeLength, failurePosition);
    if (!m_code.Empty())
    {
        context.message = nullptr;
        return true;
    }
    errorPosition = failurePosition;
    if (errorText != nullptr && context.message != nullptr)
    {
        *errorText = context.message;
        *errorText += u"\n-------------------------------------------------------------------------\n<<";
        *errorText += work;
        *errorText += u">>";
    }
    // Clears context.message too, so the message has to be copied into errorText before this.
    Reset();
    return false;
}

void CFormula::BindValues(size_t count)
{
    for (size_t j = 0; j < count; ++j)
    {
        const char16_t letter = m_letterMap[j];
        context.letterValues[letter - u'a'] = j < m_values.size() ? m_values[j] : 0.0;
    }
}

double CFormula::Evaluate(int32_t& errorPosition, bool nullMode)
{
    errorPosition = 0;
    if (m_code.Empty() && !Compile(errorPosition, nullptr))
        return 0.0;
    if (!FillLetterMap())
        return 0.0;
    return EvaluateFast(nullMode);
}

bool CFormula::IsCompiled() const
{
    return !m_code.Empty();
}

void CFormula::Reset()
{
    m_code.Clear();
    context.message = nullptr;
}

bool CFormula::PrepareFastEvaluate()
{
    int32_t position = 0;
    if (m_code.Empty() && !Compile(position, nullptr))
        return false;
    return FillLetterMap();
}

bool CFormula::FillLetterMap()
{
    const size_t n = std::min(m_names.size(), FormulaVariableLetters.size());
    try
    {
        m_letterMap.assign(FormulaVariableLetters.begin(),
                           FormulaVariableLetters.begin() + static_cast<std::ptrdiff_t>(n));
        m_letterMap.push_back(0);
    }
    catch (const std::bad_alloc&)
    {
        m_letterMap.clear();
        return false;
    }
    return true;
}

double CFormula::EvaluateFast(bool nullMode)
{
    // The closing 0 is not a letter: three names give a, b, c, 0 and n = 3. An empty map is tested
    // first because size() - 1 would wrap around.
    const size_t n = m_letterMap.empty() ? 0 : m_letterMap.size() - 1;
    BindValues(n);
    context.message = nullptr;
    return ExecuteCode(context, nullMode, m_code);
}

bool CFormula::EvaluateBlock(bool nullMode, const double* const* parameterColumns, size_t parameterCount,
                             size_t count, double* out)
{
    const size_t n = m_letterMap.empty() ? 0 : m_letterMap.size() - 1;
    BindValues(n);
    // Found by letter, a at 0 to z at 25. BindValues has already run, so a parameter without a
    // column falls back on its stored value.
    const double* columns[26] = {};
    for (size_t j = 0; j < n && j < parameterCount; ++j)
        columns[m_letterMap[j] - u'a'] = parameterColumns[j];
    context.message = nullptr;
    return ExecuteCodeBlock(context, nullMode, m_code, columns, count, out);
}

std::u16string CFormula::GetParameterName(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_names.size())
        return std::u16string();
    return m_names[static_cast<size_t>(index)];
}

} // namespace VORT::Formula
