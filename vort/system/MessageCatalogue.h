#pragma once

// The foundation's own catalogue of message texts by language: code, symbolic key and a text
// with numbered inserts in the "%1!%s!" style. It is built once when the library loads and
// stays constant; the texts that operations post come from the host utility layer instead.

#include <cstdint>
#include <string>
#include <vector>

namespace VORT::System
{

struct MessageEntry
{
    std::u16string text;
    std::string key;
    int32_t code;
};

struct MessageCatalogueLanguage
{
    int32_t language; // 9 English, 12 French
    int32_t subCode;
    std::vector<MessageEntry> entries;
};

// English (129 entries) then French (5 entries).
const std::vector<MessageCatalogueLanguage>& GetMessageCatalogue();
// The entry of a code in a language, or null.
const MessageEntry* FindCatalogueEntry(int32_t language, int32_t code);

} // namespace VORT::System
