/*
 * Takes a whole compound file as bytes and returns what it found, with a message if something is
 * wrong. The work runs in a fixed order because each stage needs the one before: the root locates
 * the file table, record 0 gives the table's full chain, and records 1 and 2 give the free runs
 * and free ids. Only then are clusters counted per owner and contents decoded. Damage to the root
 * or table ends the check at once, while later faults are noted and the rest is still read, so
 * results can be partial when error is set.
 */
#pragma once
// An independent reader of the XCFS layout, written from the format description alone: it
// parses the raw bytes of a compound file (root, file table, chains, the empty-cluster and
// free-id lists), decodes every sub-file in each content form with zlib, LZ4 and liblzma
// directly, and checks that every cluster but the root's belongs to exactly one owner.

#include <lz4.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace XcfsTest
{

struct CheckedRecord
{
    // Three pairs of first and last cluster, both inclusive, with all bits set marking an unused
    // entry. If the first pair is unused but the second is not, the second locates a longer list
    // of pairs instead of content.
    uint64_t runs[6];
    uint64_t logicalSize;
    // Zero means the stored length equals logicalSize.
    uint32_t storedSize;
    // Bit 0x40 marks compressed content, 0x20 content split into chunks held by other ids.
    uint8_t attributes;
    uint8_t policy;
    // The high four bits choose the codec: 2 for LZ4, 1 for LZMA, anything else is read as zlib.
    uint8_t compression;
};

struct CheckedFile
{
    std::string error; // empty when the file is sound
    bool bigEndian = false;
    uint16_t version = 0;
    uint8_t closure = 0;
    uint64_t clusterCount = 0, clusterSize = 0, idLimit = 0, chunkSize = 0;
    std::vector<uint64_t> freeIds;
    std::vector<std::pair<uint64_t, uint64_t>> freeRuns;
    std::map<uint64_t, CheckedRecord> records;         // ids in use
    std::map<uint64_t, std::vector<uint8_t>> contents; // decoded content of every id in use
    std::map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> chains;
};

namespace detail
{
// Reads n bytes as an unsigned number, n at most 8; the caller makes sure they lie inside b. Bytes
// 01 02 give 0x0201 little-endian and 0x0102 big-endian.
inline uint64_t Get(const std::vector<uint8_t>& b, size_t at, size_t n, bool big)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= uint64_t(b[at + i]) << (8 * (big ? n - 1 - i : i));
    return v;
}
} // namespace detail

inline CheckedFile CheckXcfs(const std::vector<uint8_t>& file)
{
    using detail::Get;
    CheckedFile out;
    const uint64_t none = ~uint64_t(0);
    if (file.size() < 57 || std::memcmp(file.data(), "XCFS", 4) != 0)
    {
        out.error = "no XCFS root";
        return out;
    }
    out.closure = file[12];
    out.bigEndian = file[13] != 0;
    // The flag governs the root's numbers only; records, chain lists, free lists and chunk lists
    // are read as little-endian whatever it says.
    const bool big = out.bigEndian;
    out.version = static_cast<uint16_t>(Get(file, 14, 2, big));
    out.clusterCount = Get(file, 16, 8, big);
    const uint64_t tableFirst = Get(file, 24, 8, big);
    out.idLimit = Get(file, 32, 8, big);
    const uint64_t freeIdCount = Get(file, 40, 8, big);
    out.chunkSize = Get(file, 48, 4, big);
    out.clusterSize = Get(file, 52, 2, big);
    const uint64_t c = out.clusterSize;
    // The minimum of 64 guarantees that one 64-byte record fits into the table's first cluster,
    // which is read below before the rest of the table is known.
    if (c < 64 || out.clusterCount * c != file.size())
    {
        out.error = "length is not clusterCount x clusterSize";
        return out;
    }
    std::vector<int> owners(out.clusterCount, 0);
    owners[0] = 1;
    // Counts one more owner for each cluster of a run. Cluster 0, reversed runs and runs past the
    // end are refused without counting anything; overlaps are accepted here and show up later as a
    // count above 1.
    auto claim = [&](uint64_t first, uint64_t last)
    {
        if (first == 0 || first > last || last >= out.clusterCount)
            return false;
        for (uint64_t k = first; k <= last; ++k)
            owners[k] += 1;
        return true;
    };
    auto parseRecord = [&](const uint8_t* p)
    {
        CheckedRecord r;
        std::vector<uint8_t> b(p, p + 64);
        for (int i = 0; i < 6; ++i)
            r.runs[i] = Get(b, 8 * i, 8, false);
        r.logicalSize = Get(b, 48, 8, false);
        r.storedSize = static_cast<uint32_t>(Get(b, 56, 4, false));
        r.attributes = b[60];
        r.policy = b[62];
        r.compression = b[63];
        return r;
    };
    // Shared by the lambdas below, which report through it instead of returning a status. A later
    // failure replaces an earlier message.
    std::string error;
    // Returns a record's runs in content order. With claimClusters set it also claims the clusters
    // holding an indirect list, but never the runs themselves, which are left to the caller. Only
    // the ownership pass sets it, so no list is counted twice.
    auto chainOf = [&](const CheckedRecord& r, bool claimClusters)
    {
        std::vector<std::pair<uint64_t, uint64_t>> chain;
        if (r.runs[0] == none && r.runs[2] != none)
        {
            // Indirect: run 1 holds the list of pairs ending with the terminator.
            if (claimClusters && !claim(r.runs[2], r.runs[3]))
                error = "chain list outside the file";
            for (uint64_t at = r.runs[2] * c; at + 16 <= (r.runs[3] + 1) * c && at + 16 <= file.size();
                 at += 16)
            {
                uint64_t a = Get(file, at, 8, false), z = Get(file, at + 8, 8, false);
                if (a == none && z == none)
                    return chain;
                chain.emplace_back(a, z);
            }
            error = "chain list without terminator";
            return chain;
        }
        // Direct form: up to three runs, ending at the first unused one. A record with no runs
        // gives an empty chain.
        for (int i = 0; i < 3 && r.runs[2 * i] != none; ++i)
            chain.emplace_back(r.runs[2 * i], r.runs[2 * i + 1]);
        return chain;
    };
    // Joins the clusters of a chain and cuts the result to length. With 64-byte clusters, run 5..6
    // yields 128 bytes, of which a length of 100 keeps the first 100.
    auto storedBytes = [&](const std::vector<std::pair<uint64_t, uint64_t>>& chain, uint64_t length)
    {
        std::vector<uint8_t> bytes;
        for (auto [a, z] : chain)
        {
            if (a > z || z >= out.clusterCount)
            {
                error = "run outside the file";
                return bytes;
            }
            bytes.insert(bytes.end(), file.begin() + a * c, file.begin() + (z + 1) * c);
        }
        if (bytes.size() < length)
            error = "chain shorter than its content";
        else
            bytes.resize(length);
        return bytes;
    };

    if (tableFirst == 0 || tableFirst >= out.clusterCount)
    {
        out.error = "file table outside the file";
        return out;
    }
    // The table describes itself: its first record holds the chain through which all the other
    // records are reached.
    CheckedRecord record0 = parseRecord(&file[tableFirst * c]);
    auto tableChain = chainOf(record0, false);
    std::vector<uint8_t> table = storedBytes(tableChain, record0.logicalSize);
    // Must hold before the loop below, which takes 64 bytes per id from the table without further
    // bounds checks.
    if (!error.empty() || table.size() != 64 * out.idLimit)
    {
        out.error = error.empty() ? "file table is not 64 x idLimit bytes" : error;
        return out;
    }
    for (uint64_t id = 0; id < out.idLimit; ++id)
        out.records[id] = parseRecord(&table[64 * id]);
    auto freeList = storedBytes(chainOf(out.records[1], false), out.records[1].logicalSize);
    for (size_t at = 0; at + 16 <= freeList.size(); at += 16)
        out.freeRuns.emplace_back(Get(freeList, at, 8, false), Get(freeList, at + 8, 8, false));
    auto freeIdBytes = storedBytes(chainOf(out.records[2], false), out.records[2].logicalSize);
    // The root's count decides how many entries are valid; bytes beyond it are ignored.
    for (size_t k = 0; k < freeIdCount && 8 * k + 8 <= freeIdBytes.size(); ++k)
        out.freeIds.push_back(Get(freeIdBytes, 8 * k, 8, false));
    if (out.freeIds.size() != freeIdCount)
        error = "free-id list shorter than its count";
    std::set<uint64_t> freeSet(out.freeIds.begin(), out.freeIds.end());
    // Free ids leave the map here, so their old records neither claim clusters nor pass as chunks
    // later.
    for (uint64_t id : freeSet)
        out.records.erase(id);

    // Ownership: chains, chain lists and free runs cover every cluster but 0 exactly once.
    for (auto& [id, r] : out.records)
    {
        out.chains[id] = chainOf(r, true);
        for (auto [a, z] : out.chains[id])
            if (!claim(a, z))
                error = "run outside the file";
    }
    for (size_t i = 0; i < out.freeRuns.size(); ++i)
    {
        auto [a, z] = out.freeRuns[i];
        if (!claim(a, z))
            error = "free run outside the file";
        // Touching runs fail too: 1..9 followed by 10..19 gives 9 + 1 >= 10, since they should
        // have been one run.
        if (i > 0 && out.freeRuns[i - 1].second + 1 >= a)
            error = "free runs unsorted, overlapping or touching";
    }
    // Runs only if nothing failed earlier and stops at the first bad cluster. Zero owners means it
    // is lost, two that it is shared.
    for (uint64_t k = 1; k < out.clusterCount && error.empty(); ++k)
        if (owners[k] != 1)
            error = "cluster " + std::to_string(k) + " has " + std::to_string(owners[k]) + " owners";

    // Contents.
    auto decode = [&](const CheckedRecord& r, const std::vector<uint8_t>& packed, uint64_t size)
    {
        std::vector<uint8_t> plain(size);
        if (size == 0)
            return plain;
        const int codec = r.compression >> 4;
        bool ok = false;
        if (codec == 2)
            ok = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                     reinterpret_cast<char*>(plain.data()), static_cast<int>(packed.size()),
                                     static_cast<int>(size)) == static_cast<int>(size);
        else if (codec == 1)
        {
            // The data is a bare LZMA1 stream without a header, so dictionary size and literal
            // settings have to be given here, and the exact output size through lzma_set_ext_size.
            // An end marker is allowed but not required.
            lzma_options_lzma options{};
            options.dict_size = 1u << 24;
            options.lc = 3;
            options.pb = 2;
            options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
            lzma_set_ext_size(options, size);
            lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
            size_t in = 0, outPos = 0;
            ok = lzma_raw_buffer_decode(filters, nullptr, packed.data(), &in, packed.size(), plain.data(),
                                        &outPos, size) == LZMA_OK &&
                 outPos == size;
        }
        else
        {
            // On entry the room available, on return the bytes produced, so a stream that ends
            // early is caught by the comparison below.
            uLongf length = static_cast<uLongf>(size);
            ok =
                uncompress(plain.data(), &length, packed.data(), static_cast<uLong>(packed.size())) == Z_OK &&
                length == size;
        }
        if (!ok)
            error = "content does not decode";
        return plain;
    };
    // Gathered for every id before anything is decoded, because a chunked file may refer to ids
    // that come after it in the map.
    std::map<uint64_t, std::vector<uint8_t>> raw;
    for (auto& [id, r] : out.records)
    {
        const uint64_t stored = r.storedSize ? r.storedSize : r.logicalSize;
        raw[id] = storedBytes(out.chains[id], stored);
    }
    for (auto& [id, r] : out.records)
    {
        const bool chunked = r.attributes & 0x20, compressed = r.attributes & 0x40;
        if (!chunked)
        {
            out.contents[id] = compressed ? decode(r, raw[id], r.logicalSize) : raw[id];
            continue;
        }
        // Rounds up: 250 bytes in chunks of 100 make 3 pieces. The file's own clusters then hold
        // one 8-byte id per piece, 24 bytes here, instead of content.
        const uint64_t pieces = (r.logicalSize + out.chunkSize - 1) / out.chunkSize;
        std::vector<uint8_t> list = compressed ? decode(r, raw[id], 8 * pieces) : raw[id];
        if (list.size() != 8 * pieces)
        {
            error = "chunk list of the wrong length";
            continue;
        }
        std::vector<uint8_t> content;
        for (uint64_t k = 0; k < pieces; ++k)
        {
            const uint64_t chunkId = Get(list, 8 * k, 8, false);
            auto it = out.records.find(chunkId);
            if (it == out.records.end())
            {
                error = "chunk id not in use";
                break;
            }
            const CheckedRecord& cr = it->second;
            auto piece = (cr.attributes & 0x40) ? decode(cr, raw[chunkId], cr.logicalSize) : raw[chunkId];
            // All pieces but the last are full: of 250 bytes in chunks of 100, piece 2 must have
            // 250 - 200 = 50.
            const uint64_t expected = k + 1 == pieces ? r.logicalSize - k * out.chunkSize : out.chunkSize;
            if (piece.size() != expected)
                error = "chunk of the wrong length";
            content.insert(content.end(), piece.begin(), piece.end());
        }
        out.contents[id] = content;
    }
    out.error = error;
    return out;
}

} // namespace XcfsTest
