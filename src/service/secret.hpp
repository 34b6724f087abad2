#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::service {

// Overwrites memory with zeros in a way the optimiser may not drop.
void secure_zero(void* data, std::size_t size);

// An allocator that zeroes every block before handing it back, so that buffers holding a session
// token or a password leave nothing behind when they grow or die.
template <class T>
struct ZeroingAllocator {
    using value_type = T;

    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* pointer, std::size_t count) noexcept {
        secure_zero(pointer, count * sizeof(T));
        std::allocator<T>().deallocate(pointer, count);
    }

    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecretBuffer = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;
using SecretBytes = std::vector<unsigned char, ZeroingAllocator<unsigned char>>;

// A string that holds a secret. Heap blocks are zeroed by the allocator; the destructor also
// zeroes the inline (small-string) storage, which the allocator never sees.
class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string_view text) : m_text(text.data(), text.size()) {}
    explicit Secret(const char* text) : Secret(std::string_view(text)) {}
    explicit Secret(SecretBuffer text) : m_text(std::move(text)) {}
    Secret(const Secret&) = default;
    Secret& operator=(const Secret&) = default;
    Secret(Secret&& other) noexcept : m_text(std::move(other.m_text)) { other.wipe(); }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            wipe();
            m_text = std::move(other.m_text);
            other.wipe();
        }
        return *this;
    }
    ~Secret() { wipe(); }

    std::string_view view() const { return {m_text.data(), m_text.size()}; }
    const SecretBuffer& buffer() const { return m_text; }
    SecretBuffer& buffer() { return m_text; }
    bool empty() const { return m_text.empty(); }
    std::size_t size() const { return m_text.size(); }

    // Zeroes the whole capacity and leaves the secret empty.
    void wipe() noexcept {
        m_text.resize(m_text.capacity());
        secure_zero(m_text.data(), m_text.size());
        m_text.clear();
    }

  private:
    SecretBuffer m_text;
};

}  // namespace parlivo::service
