// A native raster of three fields for the tests of operations that walk every field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/rasterops/IRasterOps.h"

namespace KXTestSupport
{

// Continuous "Height" (Real32), classified "Cover" and continuous "Depth" of two bands (Int32,
// Real64), cells of 2 from (500, 600); every 17th cell empty.
inline void MakeThreeFieldRaster(const std::shared_ptr<IRasterOps>& api, const std::string& mrr, int64_t cols,
                                 int64_t rows)
{
    // A failed ASSERT leaves this helper but not the test that called it, so a caller that needs
    // the raster has to check HasFatalFailure() or wrap the call in ASSERT_NO_FATAL_FAILURE.
    uint32_t info = kNoId, raster = kNoId;
    ASSERT_EQ(api->CreateRasterInfo(&info, 500, 600, 2, 2, cols, rows, u"", 3), 0);
    ASSERT_EQ(api->DefineField(info, 0, RasterFieldContinuous, u"Height", -1, 0, 1), 0);
    ASSERT_EQ(api->DefineBand(info, 0, 0, u"H", 51, false), 0);
    ASSERT_EQ(api->DefineField(info, 1, RasterFieldClassified, u"Cover", -1, 0, 1), 0);
    ASSERT_EQ(api->DefineBand(info, 1, 0, u"Index", 31, false), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 1, ClassTableColumnValue, u"Value", 31, 0), 0);
    ASSERT_EQ(api->DefineField(info, 2, RasterFieldContinuous, u"Depth", -1, 0, 2), 0);
    ASSERT_EQ(api->DefineBand(info, 2, 0, u"D1", 42, false), 0);
    ASSERT_EQ(api->DefineBand(info, 2, 1, u"D2", 52, false), 0);
    // The path is widened byte by byte, so it has to be ASCII: a multi-byte UTF-8 character would
    // become several unrelated UTF-16 units.
    ASSERT_EQ(
        api->CreateRaster(&raster, std::u16string(mrr.begin(), mrr.end()).c_str(), u"KX_MRR", info, 2, 0), 0);
    api->ReleaseInfo(info);
    const size_t n = static_cast<size_t>(cols * rows);
    std::vector<float> h(n);
    std::vector<uint16_t> c(n);
    std::vector<int32_t> d1(n);
    std::vector<double> d2(n);
    std::vector<uint8_t> ok(n, 1);
    for (size_t i = 0; i < n; ++i)
    {
        // The values follow from the cell's index, so a test can work out what to expect: cell 17
        // gets 4.25, 2, -583 and 2.125 but is marked empty, as is cell 0.
        h[i] = float(i) * 0.25f;
        c[i] = uint16_t(i % 3);
        d1[i] = int32_t(i) - 600;
        d2[i] = double(i) / 8.0;
        ok[i] = i % 17 != 0;
    }
    uint32_t w = kNoId;
    ASSERT_EQ(api->OpenBlockWriter(raster, &w, 0, false), 0);
    // The last number of a write repeats the one its band was defined with (51 in both places
    // here), so the band, the buffer's element type and this number have to change together.
    ASSERT_EQ(api->WriteBlock(w, 0, 0, 0, cols, rows, h.data(), ok.data(), 51), 0);
    api->ReleaseBlockAccessor(w);
    ASSERT_EQ(api->OpenBlockWriter(raster, &w, 1, false), 0);
    ASSERT_EQ(api->WriteBlock(w, 0, 0, 0, cols, rows, c.data(), ok.data(), 31), 0);
    api->ReleaseBlockAccessor(w);
    ASSERT_EQ(api->OpenBlockWriter(raster, &w, 2, false), 0);
    ASSERT_EQ(api->WriteBlock(w, 0, 0, 0, cols, rows, d1.data(), ok.data(), 42), 0);
    // Both bands of field 2 go through one writer; the second argument picks the band.
    ASSERT_EQ(api->WriteBlock(w, 1, 0, 0, cols, rows, d2.data(), ok.data(), 52), 0);
    api->ReleaseBlockAccessor(w);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags(), 0), 0);
}

} // namespace KXTestSupport
