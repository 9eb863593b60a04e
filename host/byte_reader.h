// Bounds-checked reads of a file's bytes as little-endian words, under the
// readers of binary images (image_formats.h). Nothing outside the given bytes
// is ever read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// Little-endian reads at file offsets, every one bounds-checked.
class ByteReader {
public:
    ByteReader(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}

    bool Has(uint64_t offset, uint64_t size) const {
        return offset <= m_size && size <= m_size - offset;
    }
    bool U8(uint64_t offset, uint8_t* v) const {
        if (!Has(offset, 1))
            return false;
        *v = m_bytes[offset];
        return true;
    }
    bool U16(uint64_t offset, uint16_t* v) const {
        if (!Has(offset, 2))
            return false;
        const size_t o = static_cast<size_t>(offset);
        *v = static_cast<uint16_t>(m_bytes[o] | (m_bytes[o + 1] << 8));
        return true;
    }
    bool U32(uint64_t offset, uint32_t* v) const {
        if (!Has(offset, 4))
            return false;
        const size_t o = static_cast<size_t>(offset);
        *v = static_cast<uint32_t>(m_bytes[o]) | (static_cast<uint32_t>(m_bytes[o + 1]) << 8) |
             (static_cast<uint32_t>(m_bytes[o + 2]) << 16) |
             (static_cast<uint32_t>(m_bytes[o + 3]) << 24);
        return true;
    }
    // A zero-terminated 8-bit text of at most `limit` bytes before its zero;
    // false when it runs off the end of the file or past the limit.
    bool Text(uint64_t offset, std::string* s, uint64_t limit = UINT64_MAX) const {
        s->clear();
        if (offset >= m_size)
            return false;
        const uint64_t end = std::min<uint64_t>(m_size, offset + std::min<uint64_t>(limit, m_size));
        for (uint64_t p = offset; p < end; ++p) {
            if (m_bytes[p] == 0)
                return true;
            s->push_back(static_cast<char>(m_bytes[p]));
        }
        return false;
    }
    const uint8_t* Data() const { return m_bytes; }

private:
    const uint8_t* m_bytes;
    size_t m_size;
};
