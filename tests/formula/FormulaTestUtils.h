/*
 * Shared helpers that take formulas as plain UTF-8 text, convert them and pass them to the
 * translator. CompileText stops after translation and keeps the code, message and position for
 * inspection, while Eval goes on to run the code and returns the number. Both create their own
 * FormulaContext for each call, and Render turns code words into text that a test can compare.
 */
#pragma once

#include "vort/formula/FormulaCompiler.h"
#include "vort/formula/FormulaFunctions.h"
#include "vort/formula/FormulaInterpreter.h"
#include "vort/system/StringUtils.h"

#include <string>

namespace FormulaTest
{

inline std::u16string W(const char* s)
{
    return VORT::StringUtils::Utf8ToWide(s);
}
inline std::string N(const std::u16string& s)
{
    return VORT::StringUtils::WideToUtf8(s);
}
inline std::string N(const char16_t* s)
{
    return s == nullptr ? std::string("(none)") : VORT::StringUtils::WideToUtf8(s);
}

// Code words as text: "Va", "D<value>", "F<name>", operator characters, "M"; space separated.
inline std::string Render(const VORT::Formula::CodedFunction& f)
{
    std::string out;
    for (size_t i = 0; i < f.code.size() && f.code[i] != 0; ++i)
    {
        if (!out.empty())
            out += ' ';
        const char16_t w = f.code[i];
        // D, V and F each take the next word as their operand: an index into the constants, the
        // letter itself, or an index into the function table. The words V, a, V, b, + therefore
        // give "Va Vb +".
        if (w == u'D')
            out += "D" + VORT::StringUtils::DoubleToString(f.constants.at(f.code[++i]));
        else if (w == u'V')
            out += std::string("V") + static_cast<char>(f.code[++i]);
        else if (w == u'F')
            out += "F" + N(VORT::Formula::FormulaFunctionTable[f.code[++i]].name);
        else
            out += static_cast<char>(w);
    }
    return out;
}

struct Compiled
{
    VORT::Formula::CodedFunction code;
    std::string message;
    // Differs from a position at the start of the text, so a value that was never filled in stands
    // out.
    int32_t position = -1;
    int32_t length = 0;
};

inline Compiled CompileText(const std::string& text)
{
    Compiled c;
    VORT::Formula::FormulaContext context;
    c.code = VORT::Formula::TranslateFormula(context, W(text.c_str()), VORT::Formula::FormulaVariableLetters,
                                             c.length, c.position);
    // The text is copied out because the context ends with this function.
    c.message = context.message == nullptr ? std::string() : N(context.message);
    return c;
}

// Compiles and evaluates text with the given letter values a, b, c, ...
inline double Eval(const std::string& text, bool nullMode, std::initializer_list<double> letters = {},
                   std::string* message = nullptr)
{
    VORT::Formula::FormulaContext context;
    int32_t length = 0, position = 0;
    const auto code = VORT::Formula::TranslateFormula(
        context, W(text.c_str()), VORT::Formula::FormulaVariableLetters, length, position);
    // A failed translation also returns 0.0, so a caller must ask for the message to tell it from
    // a true result of 0.
    if (code.Empty())
    {
        if (message != nullptr)
            *message = N(context.message);
        return 0.0;
    }
    // Values go to the letters in order: {1, 2} sets a to 1 and b to 2.
    int k = 0;
    for (double v : letters)
        context.letterValues[k++] = v;
    const double r = VORT::Formula::ExecuteCode(context, nullMode, code);
    // Read again after the run, so that a message set during execution reaches the caller too.
    if (message != nullptr)
        *message = context.message == nullptr ? std::string() : N(context.message);
    return r;
}

} // namespace FormulaTest
