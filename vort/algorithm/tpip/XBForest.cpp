#include "vort/algorithm/tpip/XBForest.h"

namespace VORT::Container
{
// The forest is instantiated once, for 64-bit item ids.
template class XBForest<uint64_t>;
template class XBFTree<uint64_t>;
template class XBFTreeV<uint64_t>;
} // namespace VORT::Container
