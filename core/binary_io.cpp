#include "core/binary_io.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

#include "core/interrupt.h"

namespace sontix {

namespace {

// Writes are gathered in blocks of this size; larger pieces go out directly.
constexpr size_t WRITE_BUFFER_BYTES = size_t{1} << 16;
// How long a write to a full FIFO waits before it checks for an interrupt
// again (a signal ends the wait at once; this covers one that came just
// before it began).
constexpr int WRITE_POLL_MS = 100;
// Names tried for a temporary file before the writer gives up.
constexpr int TEMPORARY_ATTEMPTS = 100;
constexpr int MAX_LINKS = 40;  // as the system follows at most in one path

// The part of `path` up to and including its last '/' ("" for none).
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows `path` through symbolic links in its last part to the name a write
// lands on, as opening it would (a link's text is read relative to the
// folder that holds the link). False when that cannot name a file: an empty
// name, a name ending in '/', a link that cannot be read or a chain longer
// than the system follows.
bool follow_links(std::string& path) {
    for (int links = 0;; ++links) {
        if (path.empty() || path.back() == '/') return false;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char text[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), text, sizeof(text));
        if (links == MAX_LINKS || length <= 0 || static_cast<size_t>(length) >= sizeof(text)) return false;
        const std::string link(text, static_cast<size_t>(length));
        path = link.front() == '/' ? link : folder_of(path) + link;
    }
}

// "<path>.XXXXXX": six letters or digits drawn from the process id, a count
// and the clock, so that processes and calls (a signal handler's save during
// a save) try different names. The file's own name is cut short where the
// suffix would take the whole past the system's limit of 255 bytes.
std::string temporary_name(const std::string& path) {
    static std::atomic<uint64_t> count{0};
    uint64_t x = (static_cast<uint64_t>(::getpid()) << 32) ^ count.fetch_add(1, std::memory_order_relaxed) ^
                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // splitmix64's finaliser
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix = ".";
    for (int k = 0; k < 6; ++k, x /= 62) suffix += LETTERS[x % 62];
    const std::string folder = folder_of(path);
    const std::string name = path.substr(folder.size(), 255 - suffix.size());
    return folder + name + suffix;
}

}  // namespace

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

BinaryWriter::BinaryWriter(const std::string& path, const char* open_message)
    : path_(path), target_(path), buffer_(WRITE_BUFFER_BYTES) {
    check_path(path);
    const auto refuse = [&](const char* why) { throw std::runtime_error(open_message + path + why); };
    // What the path names is looked up as opening it would look it up: the
    // links of /proc/self/fd and /dev/stdout lead to pipes, sockets and
    // deleted files whose link text names no file.
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) refuse("");
    if (exists && !S_ISREG(st.st_mode)) {
        // Written in place. Opening a FIFO for writing waits for a reader,
        // for ever if none comes: without one it is refused. It stays
        // non-blocking, so that a reader that stops reading cannot hold a
        // write (and Ctrl-C) for ever. A directory or a socket fails here.
        if (S_ISFIFO(st.st_mode)) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd_ < 0) refuse(errno == ENXIO ? ": a FIFO without a reader" : "");
        } else {
            fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd_ < 0) refuse("");
        }
        return;
    }
    if (!follow_links(target_)) refuse("");
    struct stat named;
    if (exists &&
        (::stat(target_.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino)) {
        // A regular file that the links' text does not name (a deleted file
        // open as /proc/self/fd/N): there is no name to rename over, so it
        // is written in place.
        fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) refuse("");
        return;
    }
    // A file that a plain save could not open for writing is not replaced.
    if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) refuse("");
    for (int attempt = 1; fd_ < 0; ++attempt) {
        temp_ = temporary_name(target_);
        // A new file is created as a plain create would create it (the
        // system applies the umask or the folder's default ACL); one that
        // replaces a file is private until it has that file's mode.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd_ < 0 && (errno != EEXIST || attempt == TEMPORARY_ATTEMPTS)) {
            temp_.clear();
            refuse("");
        }
    }
    // Where the system refuses the mode (some mounted filesystems), the file
    // keeps the private one.
    if (exists) ::fchmod(fd_, st.st_mode & 0777);
}

BinaryWriter::~BinaryWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void BinaryWriter::fail(int error) const {
    throw std::runtime_error("Failed to write file: " + path_ + ": " + std::strerror(error));
}

void BinaryWriter::write_bytes(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < size; done += INTERRUPT_SLICE_BYTES) {
        check_interrupt();
        append(bytes + done, std::min(INTERRUPT_SLICE_BYTES, size - done));
    }
}

void BinaryWriter::append(const char* bytes, size_t size) {
    if (size > buffer_.size() - buffered_) {
        flush_buffer();
        if (size >= buffer_.size()) return write_out(bytes, size);
    }
    std::memcpy(buffer_.data() + buffered_, bytes, size);
    buffered_ += size;
}

void BinaryWriter::flush_buffer() {
    if (buffered_ == 0) return;
    write_out(buffer_.data(), buffered_);
    buffered_ = 0;
}

void BinaryWriter::write_out(const char* bytes, size_t size) {
    // A signal stops a blocked write with EINTR, or cuts it short once some
    // bytes went out; a full FIFO (non-blocking) refuses with EAGAIN and is
    // waited for in short polls. Each of these checks for an interrupt
    // before writing on, so a save ends at Ctrl-C whatever its reader does.
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written > 0) {
            written_ += static_cast<uint64_t>(written);
            bytes += written;
            size -= static_cast<size_t>(written);
            if (size > 0) check_interrupt();
        } else if (written < 0 && errno == EINTR) {
            check_interrupt();
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd wait{fd_, POLLOUT, 0};
            ::poll(&wait, 1, WRITE_POLL_MS);
            check_interrupt();
        } else {
            fail(written < 0 ? errno : EIO);  // 0 bytes of a non-empty write: no reason given
        }
    }
#if defined(__linux__)
    // The disk writes each slice of a new file while the next is written,
    // which leaves less to wait for in finish().
    if (!temp_.empty() && written_ - flushing_ >= INTERRUPT_SLICE_BYTES) {
        ::sync_file_range(fd_, static_cast<off64_t>(flushing_), static_cast<off64_t>(written_ - flushing_),
                          SYNC_FILE_RANGE_WRITE);
        flushing_ = written_;
    }
#endif
}

void BinaryWriter::finish() {
    flush_buffer();
    if (!temp_.empty()) {
        // To the disk before the rename: renamed unwritten, the file could be
        // found empty after a power cut on some filesystems. The data are
        // waited for a slice at a time, with an interrupt check before each,
        // so that Ctrl-C is not held while a slow disk writes the whole file;
        // fsync then writes what is left, the file's own records.
#if defined(__linux__)
        for (uint64_t at = 0; at < written_; at += INTERRUPT_SLICE_BYTES) {
            check_interrupt();
            ::sync_file_range(
                fd_, static_cast<off64_t>(at),
                static_cast<off64_t>(std::min<uint64_t>(INTERRUPT_SLICE_BYTES, written_ - at)),
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        }
#endif
        int synced;
        while ((synced = ::fsync(fd_)) != 0 && errno == EINTR) check_interrupt();
        if (synced != 0 && errno != EINVAL) fail(errno);  // EINVAL: the filesystem keeps nothing to sync
    }
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) fail(errno);  // EINTR: closed all the same
    if (temp_.empty()) return;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
    temp_.clear();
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
