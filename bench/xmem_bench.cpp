// Appends, removals near a size boundary and typed column fills of the foundation containers,
// each timed against the standard library doing the same job in the same run.
#include "vort/container/KXRASVariantArray.h"
#include "vort/container/XMem.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{

// Takes the callable as a template parameter, so the compiler can inline the loop and no
// std::function call is added.
template <typename F> double Seconds(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each measured body stores one element here. A volatile write must be carried out, which keeps
// the compiler from discarding the container work as unused.
volatile uint64_t g_sink;

} // namespace

int main()
{
    // A constexpr local can be read in the lambdas without being captured, which is why their
    // capture lists are empty.
    constexpr uint64_t kAppends = 20'000'000;
    constexpr int kRounds = 5;

    double xmem = 0, vec = 0;
    // The two containers take turns within each round, so a slow phase of the machine affects both
    // and not just one.
    for (int round = 0; round < kRounds; ++round)
    {
        xmem += Seconds(
            []
            {
                // Starts empty without reserving, so growth is part of the measurement. The
                // container is also destroyed inside the lambda, which adds its release to the
                // time; the vector below is treated the same way.
                VORT::Container::XMem<uint64_t> m;
                for (uint64_t i = 0; i < kAppends; ++i)
                    m.Append(i);
                g_sink = m[kAppends / 2];
            });
        vec += Seconds(
            []
            {
                std::vector<uint64_t> v;
                for (uint64_t i = 0; i < kAppends; ++i)
                    v.push_back(i);
                g_sink = v[kAppends / 2];
            });
    }
    // Prints the mean time of a round. A ratio above 1 means XMem was slower.
    std::printf("append %llu u64: XMem %.3f s, std::vector %.3f s, ratio %.2f\n",
                static_cast<unsigned long long>(kAppends), xmem / kRounds, vec / kRounds, xmem / vec);

    // Alternating removal and addition around a block boundary must not reallocate each time.
    constexpr int kToggles = 2'000'000;
    double toggleX = Seconds(
        []
        {
            VORT::Container::XMem<uint64_t> m;
            // The count swings between 4096 and 4095 in the loop, so each step crosses the same
            // boundary.
            m.Resize(4096);
            for (int i = 0; i < kToggles; ++i)
            {
                // Removing the last element leaves nothing behind it to move, which makes this the
                // counterpart of pop_back.
                m.RemoveAt(m.GetCount() - 1);
                m.Append(static_cast<uint64_t>(i));
            }
            g_sink = m[0];
        });
    double toggleV = Seconds(
        []
        {
            // Starts at the same 4096 elements, so both loops do the same job.
            std::vector<uint64_t> v(4096);
            for (int i = 0; i < kToggles; ++i)
            {
                v.pop_back();
                v.push_back(static_cast<uint64_t>(i));
            }
            g_sink = v[0];
        });
    std::printf("remove/append at a boundary x%d: XMem %.3f s, std::vector %.3f s, ratio %.2f\n", kToggles,
                toggleX, toggleV, toggleX / toggleV);

    // A Real64 column filled through SetDouble against a plain vector of doubles.
    constexpr uint64_t kCells = 10'000'000;
    double column = Seconds(
        []
        {
            VORT::Container::KXRASVariantArray a(KXRASDataType::Real64);
            // Sized once before the loop, so the fill measures SetDouble and not growth.
            a.Resize(kCells);
            for (uint64_t i = 0; i < kCells; ++i)
                a.SetDouble(i, i * 0.5);
            double v = 0;
            // Reads the value back through the typed interface: index 3333333 holds 1666666.5,
            // which the cast to an integer cuts to 1666666.
            a.GetDouble(kCells / 3, v);
            g_sink = static_cast<uint64_t>(v);
        });
    double plain = Seconds(
        []
        {
            // The constructor also zeroes all the cells, and that time is included, as Resize is
            // for the typed array.
            std::vector<double> a(kCells);
            for (uint64_t i = 0; i < kCells; ++i)
                a[i] = i * 0.5;
            g_sink = static_cast<uint64_t>(a[kCells / 3]);
        });
    std::printf("Real64 column of %llu: KXRASVariantArray %.3f s, std::vector<double> %.3f s, ratio %.2f\n",
                static_cast<unsigned long long>(kCells), column, plain, column / plain);
    return 0;
}
