#include "core/binary_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/interrupt.h"

namespace sontix {

void check_path(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        throw std::invalid_argument("path must not contain a NUL character");
}

void check_input_path(const std::string& path, const char* open_message) {
    check_path(path);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw std::runtime_error(open_message + path + ": not a regular file");
}

std::string in_file(std::string_view message, const char* what, const std::string& path) {
    std::string text(message);
    text.append("; in ").append(what).append(" ").append(path);
    return text;
}

bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        const unsigned char lead = *p++;
        if (lead < 0x80) continue;
        // Continuation bytes after the lead, and the range of the first one
        // (narrower after E0, ED, F0 and F4: overlong forms, surrogates and
        // code points above U+10FFFF are refused).
        size_t more = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) < more || *p < low || *p > high) return false;
        for (size_t k = 1; k < more; ++k)
            if (p[k] < 0x80 || p[k] > 0xBF) return false;
        p += more;
    }
    return true;
}

InterruptibleFileBuf::int_type InterruptibleFileBuf::underflow() {
    check_interrupt();
    return std::filebuf::underflow();
}

BinaryReader::BinaryReader(const std::string& path, const char* open_message) {
    check_input_path(path, open_message);
    stream_.open(path, std::ios::binary);
    if (!stream_) throw std::runtime_error(open_message + path);
    stream_.seekg(0, std::ios::end);
    std::streamoff end = stream_.tellg();
    stream_.seekg(0, std::ios::beg);
    if (end < 0 || !stream_) throw std::runtime_error(open_message + path);
    file_size_ = static_cast<uint64_t>(end);
}

uint64_t BinaryReader::bytes_left() {
    std::streamoff pos = stream_.tellg();
    if (pos < 0) return 0;
    uint64_t p = static_cast<uint64_t>(pos);
    return p >= file_size_ ? 0 : file_size_ - p;
}

void BinaryReader::read_magic(const char* magic) {
    char bytes[4];
    stream_.read(bytes, 4);
    if (!stream_ || std::memcmp(bytes, magic, 4) != 0)
        throw std::runtime_error("Invalid magic: expected " + std::string(magic, 4));
}

uint32_t BinaryReader::read_u32() {
    uint32_t value = 0;
    stream_.read(reinterpret_cast<char*>(&value), sizeof(value));
    if (!stream_) throw std::runtime_error("Failed to read uint32");
    return value;
}

void BinaryReader::read_bytes(void* out, size_t size, const char* message) {
    // In slices, with an interrupt check before each (core/interrupt.h).
    char* bytes = static_cast<char*>(out);
    size_t done = 0;
    do {
        check_interrupt();
        const size_t count = std::min(INTERRUPT_SLICE_BYTES, size - done);
        stream_.read(bytes + done, static_cast<std::streamsize>(count));
        if (!stream_) throw std::runtime_error(message);
        done += count;
    } while (done < size);
}

BinaryWriter::BinaryWriter(const std::string& path, const char* open_message) : path_(path) {
    check_path(path);
    // Opening a FIFO for writing waits for a reader, for ever if none comes:
    // without one it is refused, with one it is written as a file is. The
    // probe stays open until the stream is, so that the reader never sees
    // the FIFO without a writer (and takes that for the end of the data).
    struct stat st;
    int probe = -1;
    if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        probe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) throw std::runtime_error(open_message + path + ": a FIFO without a reader");
    }
    stream_.open(path, std::ios::binary | std::ios::trunc);
    if (probe >= 0) ::close(probe);
    if (!stream_) throw std::runtime_error(open_message + path);
}

void BinaryWriter::finish() {
    stream_.flush();
    bool ok = static_cast<bool>(stream_);
    stream_.close();
    if (!ok || !stream_) throw std::runtime_error("Failed to write file: " + path_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (data) munmap(const_cast<void*>(data), size);
        data = std::exchange(other.data, nullptr);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data) munmap(const_cast<void*>(data), size);
}

MappedFile MappedFile::open(const std::string& path) {
    check_input_path(path, "MappedFile: cannot open ");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("MappedFile: cannot open " + path + ": " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        throw std::runtime_error(
            in_file(std::string("MappedFile: fstat failed: ") + std::strerror(err), "file", path));
    }
    if (st.st_size == 0) {
        ::close(fd);
        throw std::runtime_error("MappedFile: file is empty: " + path);
    }
    size_t size = static_cast<size_t>(st.st_size);
    void* addr = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    int err = errno;
    ::close(fd);
    if (addr == MAP_FAILED)
        throw std::runtime_error(
            in_file(std::string("MappedFile: mmap failed: ") + std::strerror(err), "file", path));
    madvise(addr, size, MADV_WILLNEED);
    MappedFile file;
    file.data = addr;
    file.size = size;
    return file;
}

MappedCursor cursor_after_magic(const MappedFile& file, const char* magic, const char* eof_message,
                                const char* magic_message) {
    MappedCursor cursor{static_cast<const unsigned char*>(file.data), file.size, 0, eof_message};
    cursor.need(4);
    if (std::memcmp(cursor.data, magic, 4) != 0) throw std::runtime_error(magic_message);
    cursor.pos = 4;
    return cursor;
}

}  // namespace sontix
