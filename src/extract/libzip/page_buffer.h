#pragma once

#include <cstddef>

namespace morvane {

// A buffer taken straight from the operating system and given back to it when destroyed.
// The heap would keep a large block freed by one thread for that thread's later use, so the
// memory of several writers would add up beyond what they hold at any one time.
class PageBuffer {
public:
    PageBuffer() = default;
    // Throws std::bad_alloc when the system has no memory for it.
    explicit PageBuffer(std::size_t size);
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    void Release();

    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace morvane
