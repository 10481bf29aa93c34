#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace VORT::Container
{

// Ordered key-value map with reverse lookups by value. Keys ascend by operator< (byte-wise for
// std::string). The operations are virtual so that owners can specialise a map's behaviour.
template <typename K, typename V> class XMap
{
public:
    using MapType = std::map<K, V>;

    XMap() = default;
    XMap(const XMap&) = default;
    XMap& operator=(const XMap&) = default;
    XMap(XMap&&) noexcept = default;
    XMap& operator=(XMap&&) noexcept = default;
    virtual ~XMap() = default;

    // Inserts the key or overwrites its value.
    virtual void Set(const K& key, const V& value) { m_map[key] = value; }

    // True and the value when the key is present; otherwise false and value untouched.
    virtual bool Lookup(const K& key, V& value) const
    {
        auto it = m_map.find(key);
        if (it == m_map.end())
            return false;
        value = it->second;
        return true;
    }

    virtual bool Contains(const K& key) const { return m_map.find(key) != m_map.end(); }

    // Inserts the key with a zero value when absent; an existing value is left alone.
    virtual void Add(const K& key) { m_map.try_emplace(key, V{}); }

    virtual void SetAll(const V& value)
    {
        for (auto& entry : m_map)
            entry.second = value;
    }

    // First key in ascending order whose value equals the given one (a NaN matches nothing).
    virtual bool FindKey(const V& value, K& key) const
    {
        for (const auto& entry : m_map)
        {
            if (entry.second == value)
            {
                key = entry.first;
                return true;
            }
        }
        return false;
    }

    // Appends every key whose value equals the given one, in ascending order; true when the
    // vector is not empty afterwards.
    virtual bool FindKeys(const V& value, std::vector<K>& keys) const
    {
        for (const auto& entry : m_map)
        {
            if (entry.second == value)
                keys.push_back(entry.first);
        }
        return !keys.empty();
    }

    virtual void RemoveAll() { m_map.clear(); }

    virtual uint64_t GetCount() const { return m_map.size(); }

    // Find-or-insert: the value of the key, inserted with a zero value when absent.
    V& operator[](const K& key) { return m_map.try_emplace(key, V{}).first->second; }

    // Removes one key; false when it was absent.
    bool Remove(const K& key) { return m_map.erase(key) != 0; }

    // Ascending walk over the entries.
    typename MapType::const_iterator begin() const { return m_map.begin(); }
    typename MapType::const_iterator end() const { return m_map.end(); }
    typename MapType::iterator begin() { return m_map.begin(); }
    typename MapType::iterator end() { return m_map.end(); }

private:
    MapType m_map;
};

} // namespace VORT::Container
