// libFuzzer target for the metadata the host layer stores inside a raster: the field type, the
// band data-type codes and the class table. The input is split at its first two zero bytes into
// the field-type text, the data-type text and the class-table document; they are written into a
// small GeoTIFF with GDAL, which is then opened, described and read through the host layer.

#include "host/rasterops/IRasterOps.h"
#include "vort/file/FilePath.h"

#include <gdal_priv.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
// Both are set once in LLVMFuzzerInitialize and reused by every input, which rewrites the same
// file.
std::string g_file;
std::shared_ptr<IRasterOps> g_api;

// Steps over one zero byte per index, then returns the text up to the next zero or the end. For
// "A", zero, "B", zero, "C", index 1 starts at offset 2, ends at 3 and gives "B". With too few
// zeros the part is empty, and whatever follows a third zero is not used.
std::string Part(const std::string& text, size_t index)
{
    size_t start = 0;
    for (size_t i = 0; i < index; ++i)
    {
        start = text.find('\0', start);
        if (start == std::string::npos)
            return std::string();
        ++start;
    }
    const size_t end = text.find('\0', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/kx_meta_fuzz_XXXXXX";
    if (!::mkdtemp(folder))
        std::abort();
    g_file = std::string(folder) + "/m.tif";
    std::shared_ptr<IRasterOpsFactory> factory;
    // The order matters: the factory is used only once the call has succeeded and the pointer is
    // known to be set.
    if (!CreateRasterOPSABSFactory(&factory) || !factory || !(g_api = factory->CreateRasterOps()))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        // The dataset's owner closes it at the end of this scope, which writes the file out before
        // the host layer opens it.
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        GDALDatasetUniquePtr ds(driver->Create(g_file.c_str(), 4, 3, 1, GDT_Byte, nullptr));
        if (!ds)
            std::abort();
        // Origin at (0, 3) with cells one unit wide and rows running downwards, so the 4 by 3
        // raster covers x 0 to 4 and y 0 to 3.
        double gt[6] = {0, 1, 0, 3, 0, -1};
        ds->SetGeoTransform(gt);
        // An empty part leaves its item unset, so short inputs also try rasters that lack some of
        // the metadata.
        const std::string fieldType = Part(text, 0), dataType = Part(text, 1), table = Part(text, 2);
        if (!fieldType.empty())
            ds->SetMetadataItem("FIELD_TYPE", fieldType.c_str(), "KX");
        GDALRasterBand* band = ds->GetRasterBand(1);
        if (!dataType.empty())
            band->SetMetadataItem("DATATYPE", dataType.c_str(), "KX");
        if (!table.empty())
        {
            // GDAL takes a null-terminated list of strings, and a domain starting with "xml:"
            // holds the whole document as its single item.
            char* items[] = {const_cast<char*>(table.c_str()), nullptr};
            band->SetMetadata(items, "xml:KX_CLASSTABLE");
        }
    }
    const std::u16string path = VORT::File::FromNativePath(g_file);
    uint32_t raster = 0;
    // A raster that is refused is an accepted outcome; the file is still removed below.
    if (g_api->OpenRaster(path.c_str(), &raster, 1, 0) == 0)
    {
        uint32_t info = 0;
        if (g_api->CreateRasterInfoFromRaster(raster, &info, 0) == 0)
        {
            RasterInfo* r = nullptr;
            FieldInfo* f = nullptr;
            BandInfo* b = nullptr;
            (void)g_api->GetRasterInfo(info, &r);
            (void)g_api->GetFieldInfo(info, 0, &f);
            (void)g_api->GetBandInfo(info, 0, 0, &b);
            g_api->ReleaseInfo(info);
        }
        uint32_t columns = 0, records = 0;
        if (g_api->GetClassTableColumnCount(raster, 0, &columns) == 0 &&
            g_api->GetClassTableRecordCount(raster, 0, &records) == 0)
        {
            // At most 8 columns of 16 records are read, 128 cells, however many the table
            // declares.
            for (uint32_t c = 0; c < columns && c < 8; ++c)
                for (uint32_t r = 0; r < records && r < 16; ++r)
                {
                    void* value = nullptr;
                    uint32_t type = 0, bytes = 0;
                    // The buffer is handed back only after a successful read.
                    if (g_api->ReadClassTableCell(raster, 0, c, r, &value, &type, &bytes) == 0)
                        g_api->FreeBuffer(value);
                }
        }
        uint32_t reader = 0;
        if (g_api->OpenCellReader(raster, &reader, 0, 0, 0, 0, false) == 0)
        {
            void* value = nullptr;
            uint32_t type = 0, bytes = 0;
            // Cells 1, 1 here and 2, 2 below lie inside the 4 by 3 raster whichever index is the
            // column.
            if (g_api->ReadCellValue(reader, 0, 1, 1, &value, &type, &bytes) == 0)
                g_api->FreeBuffer(value);
            double d = 0;
            bool valid = false;
            (void)g_api->ReadCellDouble(reader, 0, 2, 2, &d, &valid);
            g_api->ReleaseCellAccessor(reader);
        }
        // Comes last, after the info and the cell reader made from this raster have been released.
        g_api->CloseRaster(raster, RasterCloseFlags{0x45}, 0);
    }
    ::unlink(g_file.c_str());
    return 0;
}
