// libFuzzer target for TAB tables read through the table framework. The input holds the files
// of one table set, each as a 4-byte little-endian length and its bytes, in the order .tab,
// .dat, .map, .id; they are written to a scratch folder, opened through a framework session,
// described, and every row's values and objects read.

#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/framework/FrameworkSession.h"
#include "host/framework/Geometry.h"
#include "host/framework/Styles.h"
#include "host/framework/Tables.h"
#include "vort/file/FilePath.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Tarno;

namespace
{
std::string g_folder;
const char* const kSuffixes[] = {".tab", ".dat", ".map", ".id"};

void ReadTable(CommandProcessor* processor, const std::u16string& path)
{
    KXTable* table = OpenTabFile(processor, path.c_str(), nullptr, nullptr);
    if (!table)
        return;
    const int columns = table->GetColumnCount();
    for (int c = 0; c < columns; ++c)
        (void)table->GetColumnInfo(c);
    KXTableCursor* cursor = nullptr;
    if (table->CreateCursor(&cursor, 0, 0, nullptr, 0, 0) && cursor)
    {
        // The cap bounds the time spent on one input, whatever row count its files claim.
        for (int row = 0; row < 256 && cursor->Next() && !cursor->IsAtEnd(); ++row)
        {
            (void)cursor->GetRowId().GetText();
            // Column 0 is left out here because it is read below as a geometry object.
            for (int c = 1; c < cursor->GetColumnCount(); ++c)
                if (AllType* value = cursor->GetValue(c))
                    (void)value->GetText();
            // Made anew for each row, so its destructor frees the row's object before the next row
            // is read.
            AllType holder;
            if (cursor->GetValueInto(0, holder))
                if (const GeoObject* object = holder.GetGeoObject(0))
                    for (int part = 0; part < object->GetPartCount() && part < 16; ++part)
                        (void)object->GetPointCount(part);
        }
        delete cursor;
    }
    table->Close();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/kx_tab_fuzz_XXXXXX";
    if (!::mkdtemp(folder))
        std::abort();
    g_folder = folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    for (const char* suffix : kSuffixes)
    {
        // The old file goes even when this input has no such part; otherwise a leftover .map or
        // .id would be read together with the new .tab.
        const std::string file = g_folder + "/t" + suffix;
        ::unlink(file.c_str());
        // The subtraction cannot wrap, as at never passes size. With under 4 bytes left the
        // remaining files are not created, whereas a stated length of 0 creates an empty file.
        if (size - at < 4)
            continue;
        // Bytes 05 01 00 00 give 5 + 256 = 261. Widening before the shift keeps a high top byte
        // out of the sign bit of int.
        uint32_t length = uint32_t(data[at]) | (uint32_t(data[at + 1]) << 8) |
                          (uint32_t(data[at + 2]) << 16) | (uint32_t(data[at + 3]) << 24);
        at += 4;
        // A length beyond the input is cut: with size 10 and at 4, 261 becomes 6, at ends on 10
        // and the later files are absent.
        length = static_cast<uint32_t>(std::min<size_t>(length, size - at));
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!f)
            std::abort();
        std::fwrite(data + at, 1, length, f);
        std::fclose(f);
        at += length;
    }
    StyleInit();
    KXChangeManager* manager = KXChangeManager::Create();
    KXDataAccessEngine* engine = nullptr;
    if (manager && KXDataAccessEngine::MDAInitializeEngine(&engine, manager))
    {
        // The processor is created on the engine and the engine on the manager, so they are torn
        // down in the reverse order.
        if (CommandProcessor* processor = CommandProcessor::CreateCommandProcessor(engine, nullptr, false))
        {
            AppProcessor* metadata = CreateAppMetadataProcessor(processor);
            AppProcessor* expression = CreateAppExpressionProcessor(processor);
            if (metadata && expression)
            {
                engine->SetMetadataProcessor(metadata);
                engine->SetExpressionProcessor(expression);
                ReadTable(processor, VORT::File::FromNativePath(g_folder + "/t.tab"));
            }
            delete processor;
        }
        KXDataAccessEngine::MDADeInitializeEngine(&engine);
    }
    delete manager;
    StyleUnInit();
    return 0;
}
