// Filter: for every cell of the selected fields and bands of one raster, a value computed from the
// window of cells around it (a weighted mean over a kernel, or a window statistic), written into a
// new raster. The cells move through the block loop's halo form; the rules are in FilterKernels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processing/run/RasterTasks.h"

class CKXRasterFilter : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterFilter(const char16_t* input, const char16_t* output, const char16_t* driver,
                    std::shared_ptr<IRasterOpsFactory> factory, const RasterOutputOptions& options,
                    int32_t trackerId);
    ~CKXRasterFilter() override;

    // The filter with the caller's kernel (kernelRows x kernelColumns doubles in row order, the
    // first row the northern one), or no kernel for the statistic modes.
    uint32_t RunGeneralFilter(uint32_t kernelRows, uint32_t kernelColumns, const double* kernel, int32_t mode,
                              uint32_t parameter);
    // Kernel makers: all weights 1; a Gaussian (gaussian true: exp(-r^2 / 2 sigma^2), normalised)
    // or a half-power bell (gaussian false); a kernel file (KernelFile.h).
    uint32_t RunMeanFilter(uint32_t kernelRows, uint32_t kernelColumns);
    uint32_t RunGaussianFilter(uint32_t kernelRows, uint32_t kernelColumns, bool gaussian, double sigma);
    uint32_t RunKernelFileFilter(const char16_t* kernelFile);

    // Block size of the loop (0: the output's tile size).
    void SetBlockSize(uint32_t width, uint32_t height)
    {
        blockWidth = width;
        blockHeight = height;
    }

private:
    void CreateDestinationRaster(bool& hasClassified, int32_t mode);
    void FilterFields(VORT::User::CProcessTracker* tracker, int32_t mode);

    int32_t kernelRows = 0;
    int32_t kernelColumns = 0;
    const double* kernel = nullptr;
    // The mean's kernel of odd sides: every weight 1, known without the rows x columns array
    // (`kernel` then points at one weight).
    bool uniformKernel = false;
    // Whether the mode's results are computed from what the cells mean (cell x scale + offset,
    // the band's transform) into bands without a transform: a standard deviation, and a kernel
    // whose weights sum to 0 (it is not normalised, so an offset would not carry through it).
    // The other modes' results are values of the input's kind (a minimum, a weighted mean) and
    // keep the input's transform.
    bool ComputesFromRealValues(int32_t mode) const;
    std::u16string kernelFilePath; // a kernel read from a file: the output must not write it
    std::vector<SelectedFieldBands> selection;
    uint32_t blockWidth = 0, blockHeight = 0;
};
