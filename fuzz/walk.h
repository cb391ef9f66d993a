// The walk over a fuzz case's fields, in three modes: reading them from fuzz
// bytes (Reader), writing them as those bytes (Writer), and changing the
// field at one site while writing (Mutator, the structure-aware mutation).
// Each primitive below is one field of the input: a selector byte and, when
// the selector says so, raw bytes. Missing bytes read as zeros.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <type_traits>
#include <vector>

namespace fuzz::walk {


// Reads the bytes of a case; past the end every byte is 0.
class Reader {
public:
    static constexpr bool kEncoding = false;
    static constexpr bool kMutating = false;
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    void Bytes(void* p, size_t n) {
        auto* out = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) out[i] = m_at < m_size ? m_data[m_at++] : 0;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Writes the bytes a Reader turns back into the same case.
class Writer {
public:
    static constexpr bool kEncoding = true;
    static constexpr bool kMutating = false;
    void Bytes(const void* p, size_t n) {
        const auto* in = static_cast<const uint8_t*>(p);
        m_out.insert(m_out.end(), in, in + n);
    }
    std::vector<uint8_t> m_out;
};

// A Writer that changes the field at one site of the walk (sites are counted
// in walk order; a target past the last counts them).
class Mutator : public Writer {
public:
    static constexpr bool kMutating = true;
    Mutator(std::minstd_rand& random, size_t target) : m_random(random), m_target(target) {}
    bool Hit() { return m_sites++ == m_target; }
    size_t Sites() const { return m_sites; }
    uint32_t Random(uint32_t below) { return below == 0 ? 0 : static_cast<uint32_t>(m_random() % below); }
    void RandomBytes(void* p, size_t n) {
        auto* out = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(m_random());
    }

private:
    std::minstd_rand& m_random;
    size_t m_target;
    size_t m_sites = 0;
};

template <class IO>
bool Hit(IO& io) {
    if constexpr (IO::kMutating) {
        return io.Hit();
    } else {
        (void)io;
        return false;
    }
}

template <class T>
bool Same(const T& a, const T& b) {
    static_assert(std::is_trivially_copyable<T>::value, "compared bytewise");
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class IO, class T>
void Raw(IO& io, T& value) {
    static_assert(std::is_trivially_copyable<T>::value, "read and written bytewise");
    io.Bytes(&value, sizeof(T));
}

// A number of the case, any value.
template <class IO, class T>
void Number(IO& io, T& value) {
    if constexpr (IO::kMutating) {
        if (io.Hit()) io.RandomBytes(&value, sizeof(value));
    }
    Raw(io, value);
}

// A selector or a small count of the case.
template <class IO>
uint8_t Byte(IO& io, uint8_t value) {
    if constexpr (IO::kMutating) {
        if (io.Hit()) value = static_cast<uint8_t>(io.Random(256));
    }
    io.Bytes(&value, 1);
    return value;
}

// A value from `table` (selector below its size) or raw bytes (selector equal
// to it).
template <class IO, class T>
void Pick(IO& io, T& value, const std::vector<T>& table) {
    const size_t n = table.size();
    if constexpr (IO::kMutating) {
        if (io.Hit()) {
            const uint32_t choice = io.Random(static_cast<uint32_t>(n + 1));
            if (choice < n) {
                value = table[choice];
            } else {
                io.RandomBytes(&value, sizeof(value));
            }
        }
    }
    uint8_t selector = static_cast<uint8_t>(n);
    if (IO::kEncoding) {
        for (size_t i = 0; i < n; ++i) {
            if (Same(table[i], value)) {
                selector = static_cast<uint8_t>(i);
                break;
            }
        }
    }
    io.Bytes(&selector, 1);
    if (!IO::kEncoding) selector = static_cast<uint8_t>(selector % (n + 1));
    if (selector < n) {
        value = table[selector];
        return;
    }
    Raw(io, value);
}

// Up to eight flags in one byte; an inverted flag is set when its bit is clear.
struct Flag {
    bool* value;
    bool inverted;
};
template <class IO>
void Flags(IO& io, std::initializer_list<Flag> flags) {
    if constexpr (IO::kMutating) {
        if (io.Hit()) {
            bool* flipped = flags.begin()[io.Random(static_cast<uint32_t>(flags.size()))].value;
            *flipped = !*flipped;
        }
    }
    uint8_t bits = 0;
    int bit = 0;
    if (IO::kEncoding) {
        for (const Flag& flag : flags) bits |= static_cast<uint8_t>((*flag.value != flag.inverted) << bit++);
    }
    io.Bytes(&bits, 1);
    bit = 0;
    for (const Flag& flag : flags) *flag.value = (((bits >> bit++) & 1) != 0) != flag.inverted;
}

// One more item (a copy of one of them, or a new one) or one fewer.
template <class IO, class T>
void MutateList(IO& io, std::vector<T>& items, size_t max) {
    if constexpr (IO::kMutating) {
        if (!items.empty() && (items.size() >= max || io.Random(2) == 0)) {
            items.erase(items.begin() + io.Random(static_cast<uint32_t>(items.size())));
        } else if (items.size() < max) {
            const T added = items.empty() || io.Random(2) == 0 ? T{} : items[io.Random(static_cast<uint32_t>(items.size()))];
            items.insert(items.begin() + io.Random(static_cast<uint32_t>(items.size() + 1)), added);
        }
    } else {
        (void)io;
        (void)items;
        (void)max;
    }
}

template <class IO, class T, class Each>
void List(IO& io, std::vector<T>& items, size_t max, Each each) {
    if (Hit(io)) MutateList(io, items, max);
    if (IO::kEncoding && items.size() > max) items.resize(max);
    uint8_t count = static_cast<uint8_t>(items.size());
    io.Bytes(&count, 1);
    if (!IO::kEncoding) items.assign(count % (max + 1), T{});
    for (T& item : items) each(io, item);
}

// A list that keeps its default when its count byte is 0; true when it did.
template <class IO, class T, class Each, class Equal>
bool ListOrDefault(IO& io, std::vector<T>& items, const std::vector<T>& defaults, size_t max, Each each,
                   Equal equal) {
    if (Hit(io)) MutateList(io, items, max);
    uint8_t count = 0;
    if (IO::kEncoding) {
        const bool same = items.size() == defaults.size() &&
                          std::equal(items.begin(), items.end(), defaults.begin(), equal);
        if (!same) {
            if (items.size() > max) items.resize(max);
            count = static_cast<uint8_t>(items.size() + 1);
        }
    }
    io.Bytes(&count, 1);
    if (count == 0) {
        items = defaults;
        return true;
    }
    if (!IO::kEncoding) items.assign((count - 1u) % (max + 1), T{});
    for (T& item : items) each(io, item);
    return false;
}

// A run of bytes, its length first (up to `max`).
template <class IO, class Container>
void Blob(IO& io, Container& bytes, size_t max) {
    if constexpr (IO::kMutating) {
        if (io.Hit()) {
            using Item = typename Container::value_type;
            Item item{};
            io.RandomBytes(&item, sizeof(item));
            switch (io.Random(4)) {
                case 0:  // one item changed
                    if (!bytes.empty()) bytes[io.Random(static_cast<uint32_t>(bytes.size()))] = item;
                    break;
                case 1:  // items added
                    bytes.insert(bytes.begin() + io.Random(static_cast<uint32_t>(bytes.size() + 1)), 1 + io.Random(16), item);
                    break;
                case 2:  // cut short
                    bytes.resize(io.Random(static_cast<uint32_t>(bytes.size() + 1)));
                    break;
                default:  // grown, the new items zero
                    bytes.resize(bytes.size() + 1 + io.Random(64));
                    break;
            }
        }
    }
    if (IO::kEncoding && bytes.size() > max) bytes.resize(max);
    uint32_t size = static_cast<uint32_t>(bytes.size());
    Raw(io, size);
    if (!IO::kEncoding) bytes.assign(size % (max + 1), typename Container::value_type{});
    if (!bytes.empty()) io.Bytes(&bytes[0], bytes.size() * sizeof(bytes[0]));
}

}  // namespace fuzz::walk
