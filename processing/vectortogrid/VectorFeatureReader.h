// The feature reader of vector to grid: for one batch of output tiles, the region features of a
// TAB table that meet the batch's window, each as one ring (holes and further parts joined so
// that an even-odd test sees them), in the output's coordinate system, with the value of the
// chosen column; for a classified output, the class of every value met.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "coordsys/Transform.h"
#include "vort/algorithm/tpip/tpip.h"

namespace VectorToGrid
{

// The classes of a classified output, kept over the whole run: one per value text, numbered from
// 1 in the order the values are first met.
class CClassList
{
public:
    struct Entry
    {
        uint32_t colour = 0; // red in the low byte (0x00BBGGRR)
        int32_t classNumber = 0;
        bool defaultColour = true; // no feature with an area style gave it a colour yet
    };

    // The class number of the key, registering it when new; a colour (0x00BBGGRR) replaces the
    // default colour of a class that has none of its own yet.
    int32_t Register(const std::u16string& key, const uint32_t* colour);
    // The entries in class-number order (record k is class k + 1).
    const std::vector<const std::pair<const std::u16string, Entry>*>& Ordered() const { return m_order; }
    // The next class number.
    int32_t Counter() const { return m_counter; }
    size_t Size() const { return m_order.size(); }

private:
    std::unordered_map<std::u16string, Entry> m_entries;
    std::vector<const std::pair<const std::u16string, Entry>*> m_order;
    int32_t m_counter = 1;
};

// The text that keys a numeric value's class: one form, whatever column type it came from.
std::u16string NumericClassKey(double value);

// A world rectangle.
struct CWindow
{
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// What one reading takes.
struct CReadRequest
{
    const char16_t* tablePath = nullptr;
    // Table to output; null when the features stay in the table's system.
    VORT::Algorithm::CCS_Transform* transform = nullptr;
    CWindow window;          // in the table's system
    int32_t valueColumn = 0; // 1-based among the columns that are not the object column
    bool attributeMode = false;
    bool classified = false;
    bool columnsOnly = false; // find the value column and its type, read no feature
    // Read the value of every region meeting the window and no outline: whether single precision
    // holds them all (CFeatureBatch::firstBeyondSingle).
    bool valuesOnly = false;
};

// The features of one batch, by id: ids follow the table's row order, so that "the feature read
// last" means the same in every batch.
struct CFeatureBatch
{
    std::vector<std::vector<VORT::Algorithm::tpip::Point>> rings;
    std::vector<CWindow> boxes;         // each ring's box
    std::vector<double> values;         // the value column's value (attribute mode)
    std::vector<uint32_t> classNumbers; // the value's class (classified output)
    bool wholeValues = false;           // the value column holds integers of 32 bits (attribute mode)
    bool realValues = false;            // the value column holds reals (attribute mode)
    // valuesOnly: whether a value single precision does not hold exactly (0.1, 16777217.5, or one
    // past its range) was met, and the first such value.
    bool beyondSingle = false;
    double firstBeyondSingle = 0;
    size_t Count() const { return rings.size(); }
    void Clear();
};

// Reads the features meeting the window: 0, or 20101 (the table engine did not start), 20121
// (the table does not open), 20000 (no object column or no cursor), 20057 (a value column of a
// type that cannot be used, or a text column without a classified output), 20058 (the value
// column lies beyond the table's columns), 20059 (no object column among the columns), 30001 (a
// vertex does not transform).
uint32_t ReadVectorFeatures(const CReadRequest& request, CFeatureBatch& batch, CClassList* classes);

// The files of the table (its .tab and the data, map and index files named after it), those
// present, for the check that an output never lands on one of them.
std::vector<std::u16string> TableFiles(const char16_t* tablePath);

} // namespace VectorToGrid
