// The shared tile store under threads that make it drop tiles all the time: a tile a reader holds
// keeps its values until the reader lets it go, while dropped tiles' buffers are decoded into
// again. Under the thread sanitizer this also checks that handing a buffer on is ordered after
// every read of the tile it came from.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "host/rasterops/HostInternal.h"

namespace
{

constexpr std::size_t kTileBytes = 4096;

uint8_t Pattern(int64_t tile, std::size_t i)
{
    return static_cast<uint8_t>(tile * 31 + int64_t(i) * 7);
}

} // namespace

TEST(TileStore, AHeldTileKeepsItsValuesWhileDroppedTilesAreDecodedIntoAgain)
{
    // No floor: the store keeps only the tile just asked for, so nearly every request drops a
    // tile and the next decode takes its buffers.
    const std::size_t floor = KXHost::TileStore::SetFloor(0);
    KXHost::TileStore store;
    std::atomic<int> wrong{0};
    std::atomic<int> decoded{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t)
        readers.emplace_back(
            [&, t]
            {
                for (int n = 0; n < 400; ++n)
                {
                    const int64_t tile = (n * 5 + t * 3) % 24;
                    KXHost::TileStore::Held held = store.Get({0, 0, 1, tile, 0}, kTileBytes, 0);
                    {
                        std::lock_guard<std::mutex> decoding(held->mutex);
                        if (!held->ready)
                        {
                            held->values.resize(kTileBytes);
                            for (std::size_t i = 0; i < kTileBytes; ++i)
                                held->values[i] = Pattern(tile, i);
                            held->ready = true;
                            ++decoded;
                        }
                    }
                    // Read twice, the other threads going on in between: a buffer handed on
                    // while held would show another tile's values.
                    for (int pass = 0; pass < 2; ++pass)
                    {
                        for (std::size_t i = 0; i < kTileBytes; ++i)
                            if (held->values[i] != Pattern(tile, i))
                            {
                                ++wrong;
                                break;
                            }
                        std::this_thread::yield();
                    }
                }
            });
    for (auto& r : readers)
        r.join();
    KXHost::TileStore::SetFloor(floor);
    EXPECT_EQ(wrong.load(), 0);
    // The store did drop and decode again (else the check above saw nothing).
    EXPECT_GT(decoded.load(), 24);
}
